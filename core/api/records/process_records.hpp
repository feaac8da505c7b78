#pragma once
// The records that describe a site's background processes: as the settings hold them, as a
// project file names them, and as the API reports them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <nlohmann/json_fwd.hpp>

namespace wyvel::config {
struct ProcessDef;
}

namespace wyvel::supervisor {

// Where one setting's value came from; an absent source is std::nullopt.
enum class SettingSource { wyvel, committed, local };
BOOST_DESCRIBE_ENUM(SettingSource, wyvel, committed, local)

// The supervisor's state of one process key.
struct ProcessStatus {
    enum class Kind { stopped, starting, running, restarting, failed, exited };
    Kind kind = Kind::stopped;
    std::string message;      // restarting, failed, exited
    std::uint64_t delay_s = 0; // restarting
    bool operator==(const ProcessStatus&) const = default;

    static ProcessStatus stopped() { return {}; }
    static ProcessStatus starting() { return {Kind::starting, {}, 0}; }
    static ProcessStatus running() { return {Kind::running, {}, 0}; }
    static ProcessStatus restarting(std::string message, std::uint64_t delay_s) {
        return {Kind::restarting, std::move(message), delay_s};
    }
    static ProcessStatus failed(std::string message) { return {Kind::failed, std::move(message), 0}; }
    static ProcessStatus exited() { return {Kind::exited, "Exited with status 0", 0}; }
};

// A definition as the settings file holds it.
using config::ProcessDef;

struct ProcessDefinition {
    std::optional<std::string> name;
    std::string command;
    bool keep_running = false;
    bool once = false;
    bool start_on_visit = false;
    bool operator==(const ProcessDefinition&) const = default;
};

enum class ProcessState { running, starting, stopped, failed };
BOOST_DESCRIBE_ENUM(ProcessState, running, starting, stopped, failed)
enum class Outcome { done, failed, stopped };
BOOST_DESCRIBE_ENUM(Outcome, done, failed, stopped)

struct LastRun {
    Outcome outcome = Outcome::done;
    std::optional<std::int32_t> code;
    std::uint64_t ended_ms = 0;
    std::uint64_t took_ms = 0;
    std::string message; // empty: none
    bool operator==(const LastRun&) const = default;
};
BOOST_DESCRIBE_STRUCT(LastRun, (), (outcome, code, ended_ms, took_ms, message))

struct ProcessView {
    std::string id;
    std::string name;
    std::string command;
    bool keep_running = false;
    bool once = false;
    bool start_on_visit = false;
    std::optional<LastRun> last_run;
    std::optional<std::uint64_t> started_ms;
    ProcessState state = ProcessState::stopped;
    std::optional<std::string> detail;
    std::string log_source;
    // Absent: not from settings at all; null: given, but from no file the reader knows.
    codec::Tristate<SettingSource> from;

    bool operator==(const ProcessView&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProcessView, (),
                      (id, name, command, keep_running, once, start_on_visit, last_run, started_ms, state, detail,
                       log_source, from))

struct SuggestionView {
    std::string name;
    std::string command;
    bool once = false;

    bool operator==(const SuggestionView&) const = default;
};
BOOST_DESCRIBE_STRUCT(SuggestionView, (), (name, command, once))

struct ProjectProcessView {
    std::string id;
    std::string name;
    std::string command;
    bool keep_running = false;
    bool once = false;
    bool start_on_visit = false;
    bool overridden = false;

    bool operator==(const ProjectProcessView&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProjectProcessView, (), (id, name, command, keep_running, once, start_on_visit, overridden))

struct ProcessFacts {
    std::string id;
    std::optional<std::uint64_t> uptime_s;
    std::optional<std::uint64_t> memory_bytes;
};
BOOST_DESCRIBE_STRUCT(ProcessFacts, (), (id, uptime_s, memory_bytes))

// JSON forms: fixed member order, absent optional members left out (never null).
nlohmann::ordered_json to_json(const LastRun& run);
nlohmann::ordered_json to_json(const ProcessView& view);
nlohmann::ordered_json to_json(const SuggestionView& view);
nlohmann::ordered_json to_json(const ProjectProcessView& view);
nlohmann::ordered_json to_json(const ProcessFacts& facts);
// A member value of a setting source: its text, or null when absent.
nlohmann::ordered_json setting_source_json(std::optional<SettingSource> source);
// A map of setting sources, keys in ascending byte order.
nlohmann::ordered_json setting_sources_json(const std::map<std::string, SettingSource>& sources);

// A ProcessDefinition inside the settings fingerprint: snake_case, name and true flags only.
nlohmann::ordered_json fingerprint_json(const ProcessDefinition& launch);
// The trust-digest form of a project's processes: ids ascending, each with exactly `command`,
// `keep_running`, `once`, `start_on_visit`; the name never counts.
std::string trust_digest_json(const std::map<std::string, ProcessDefinition>& processes);

// TOML tables: a definition of the settings file, and a project file's process.
Result<std::string> process_def_toml(const ProcessDef& def);
Result<std::string> process_definition_toml(const ProcessDefinition& launch);

} // namespace wyvel::supervisor

// The texts of the setting sources, and the members left out while absent.
template <>
struct wyvel::codec::Options<wyvel::supervisor::SettingSource> {
    static constexpr VariantOption variants[] = {{.enumerator = "committed", .name = "wyvel.toml"},
                                                 {.enumerator = "local", .name = "wyvel.local.toml"}};
};
template <>
struct wyvel::codec::Options<wyvel::supervisor::LastRun> {
    static constexpr FieldOption fields[] = {{.member = "outcome", .required = true},
                                             {.member = "code", .omit_default = true, .left_off = true},
                                             {.member = "ended_ms", .required = true},
                                             {.member = "took_ms", .required = true},
                                             {.member = "message", .omit_default = true}};
};
// `detail` may be left out of the object only: the array form needs its element.
template <>
struct wyvel::codec::Options<wyvel::supervisor::ProcessView> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "name", .required = true},
                                             {.member = "command", .required = true},
                                             {.member = "keep_running", .required = true},
                                             {.member = "last_run", .omit_default = true, .left_off = true},
                                             {.member = "started_ms", .omit_default = true, .left_off = true},
                                             {.member = "state", .required = true},
                                             {.member = "detail", .omit_default = true},
                                             {.member = "log_source", .required = true},
                                             {.member = "from", .left_off = true}};
};
template <>
struct wyvel::codec::Options<wyvel::supervisor::ProjectProcessView> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "name", .required = true},
                                             {.member = "command", .required = true},
                                             {.member = "keep_running", .required = true},
                                             {.member = "once", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::supervisor::SuggestionView> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true},
                                             {.member = "command", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::supervisor::ProcessFacts> {
    static constexpr FieldOption fields[] = {{.member = "uptime_s", .omit_default = true},
                                             {.member = "memory_bytes", .omit_default = true}};
};
