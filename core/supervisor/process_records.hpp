#pragma once
// The records that describe a site's background processes: as the settings hold them, as a
// project file names them, and as the API reports them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

#include <nlohmann/json_fwd.hpp>

namespace wyvel::supervisor {

// Where one setting's value came from; an absent source is std::nullopt.
enum class SettingSource { wyvel, committed, local };
// Which project file a record is about.
enum class FileName { committed, local };
// "wyvel", "wyvel.toml", "wyvel.local.toml".
std::string_view setting_source_text(SettingSource source);
std::string_view file_name_text(FileName name);

struct ProcessDef {
    std::string id;
    std::string name;
    std::string command;
    bool keep_running = false;
    bool once = false;
    bool start_on_visit = false;
    bool operator==(const ProcessDef&) const = default;
};

struct ProcessSpec {
    std::optional<std::string> name;
    std::string command;
    bool keep_running = false;
    bool once = false;
    bool start_on_visit = false;
    bool operator==(const ProcessSpec&) const = default;
};

enum class ProcessState { running, starting, stopped, failed };
enum class Outcome { done, failed, stopped };
std::string_view process_state_text(ProcessState state);
std::string_view outcome_text(Outcome outcome);

struct LastRun {
    Outcome outcome = Outcome::done;
    std::optional<std::int32_t> code;
    std::uint64_t ended_ms = 0;
    std::uint64_t took_ms = 0;
    std::string message; // empty: none
    bool operator==(const LastRun&) const = default;
};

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
    std::optional<SettingSource> from;
};

struct SuggestionView {
    std::string name;
    std::string command;
    bool once = false;
};

struct ProjectProcessView {
    std::string id;
    std::string name;
    std::string command;
    bool keep_running = false;
    bool once = false;
    bool start_on_visit = false;
    bool overridden = false;
};

struct ProcessFacts {
    std::string id;
    std::optional<std::uint64_t> uptime_s;
    std::optional<std::uint64_t> memory_bytes;
};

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

// A ProcessSpec inside the settings fingerprint: snake_case, name and true flags only.
nlohmann::ordered_json fingerprint_json(const ProcessSpec& launch);
// The trust-digest form of a project's processes: ids ascending, each with exactly `command`,
// `keep_running`, `once`, `start_on_visit`; the name never counts.
std::string trust_digest_json(const std::map<std::string, ProcessSpec>& processes);

// TOML tables: a definition of the settings file, and a project file's process.
Result<std::string> process_def_toml(const ProcessDef& def);
Result<std::string> process_spec_toml(const ProcessSpec& launch);

} // namespace wyvel::supervisor
