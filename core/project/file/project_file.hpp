#pragma once
// A folder's project files, wyvel.toml and wyvel.local.toml: the settings they set, what was
// dropped from them and why, and the two files laid one over the other.

#include "core/api/records/project_records.hpp"
#include "core/base/result.hpp"
#include "core/project/setting_source.hpp"

#include <boost/describe.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::project {

// Largest project file read, in bytes.
inline constexpr std::size_t project_file_limit = 65536;

struct ServiceAsk {
    std::optional<std::string> version;
    std::vector<std::string> extensions;  // no repeats, in the order given

    bool operator==(const ServiceAsk&) const = default;
};

struct ProcessDefinition {
    std::optional<std::string> name;
    std::string command;
    bool keep_running = false;
    bool once = false;
    bool start_on_visit = false;

    bool operator==(const ProcessDefinition&) const = default;
};

// What one project file sets; also the two files merged.
struct ProjectSettings {
    std::optional<std::string> php;
    std::optional<std::string> node;
    std::optional<std::string> docroot;
    std::vector<std::string> aliases;
    std::optional<bool> secure;
    std::map<std::string, ServiceAsk> services;
    std::map<std::string, ProcessDefinition> processes;
    std::map<std::string, std::string> env;

    bool operator==(const ProjectSettings&) const = default;
};

// Why a file was refused. `in_text`: the file was read but its text is at fault.
struct ReadFailure {
    bool in_text = false;
    std::string text;

    bool operator==(const ReadFailure&) const = default;
};

struct ProjectFile {
    ProjectSettings settings;                 // empty when a file was refused
    std::vector<ProjectProblem> problems;     // the committed file's first
    std::set<std::string> local_keys;         // "php", "aliases.x", "env.NAME", ...
    bool has_committed = false;               // present, even when refused
    bool has_local = false;
    std::optional<ReadFailure> failure;       // the first refused file's

    bool operator==(const ProjectFile&) const = default;
};

// Reads both files of the folder and lays the local one over the committed one. Never fails: a
// refused file becomes a problem with an empty key and voids both files' settings. Blocks.
ProjectFile read_project_files(const std::filesystem::path& folder, std::string_view tld);

// None when a project file may set the variable; else the sentence saying why not.
std::optional<std::string> check_project_env_name(std::string_view name);

// Compact JSON, members in the fixed order, absent and empty ones left out.
std::string project_settings_json(const ProjectSettings& settings);
// 64 lower-case hex digits over the compact JSON and one byte for `unreadable`: tells whether the
// project files changed what the site runs.
std::string site_settings_fingerprint(const ProjectSettings& settings, bool unreadable);
// The file the system writes: a comment line, a blank line, then the settings as TOML. Fails,
// naming the key, on text the TOML writer can't take.
Result<std::string> project_settings_toml(const ProjectSettings& settings);

} // namespace wyvel::project
