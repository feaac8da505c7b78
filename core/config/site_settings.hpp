#pragma once
// The per-site records of config.toml: each site's settings and processes, linked folders and
// branch workspace entries. Paths are kept as the text the file holds, unnormalised.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::config {

// One of a site's own processes or one-off commands.
struct ProcessDef {
    std::string id;
    std::string name;
    std::string command;
    bool keep_running = false;
    bool once = false;
    bool start_on_visit = false;

    bool operator==(const ProcessDef&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProcessDef, (), (id, name, command, keep_running, once, start_on_visit))

// What the user chose for one site. The default is every switch off and nothing set.
struct SiteSettings {
    bool secure = false;
    bool secure_chosen = false;
    std::optional<std::string> runtime_version;
    std::optional<std::string> node_version;
    std::optional<std::string> command;  // "$PORT" stands for the port the dev server gets
    bool stopped = false;
    std::vector<ProcessDef> processes;
    std::optional<std::string> octane;
    std::map<std::string, std::string> env;
    std::vector<std::string> aliases;
    std::optional<std::string> calls_folder;
    bool calls_other_hosts = false;
    bool no_browser_capture = false;
    bool otel_to_wyvel = false;
    bool no_agent = false;
    bool no_ide_breakpoints = false;
    std::optional<std::string> docroot;
    std::optional<std::uint16_t> proxy_to;
    std::optional<std::string> compare_base;

    bool operator==(const SiteSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(SiteSettings, (),
                      (secure, secure_chosen, runtime_version, node_version, command, stopped, processes, octane,
                       env, aliases, calls_folder, calls_other_hosts, no_browser_capture, otel_to_wyvel, no_agent,
                       no_ide_breakpoints, docroot, proxy_to, compare_base))

// A project folder served under a name of its own.
struct Link {
    std::string name;
    std::string path;
    bool replaces = false;

    bool operator==(const Link&) const = default;
};
BOOST_DESCRIBE_STRUCT(Link, (), (name, path, replaces))

enum class DatabaseMode { shared, copy, empty };
BOOST_DESCRIBE_ENUM(DatabaseMode, shared, copy, empty)

// The steps of a removal already done, so a removal stopped part-way can be finished.
struct RemovalProgress {
    bool trashed = false;
    bool dropped = false;
    bool pruned = false;

    bool operator==(const RemovalProgress&) const = default;
};
BOOST_DESCRIBE_STRUCT(RemovalProgress, (), (trashed, dropped, pruned))

// A branch workspace: a worktree of one branch served as a site of its own.
struct Workspace {
    std::string name;
    std::string parent;
    std::string branch;
    std::string base;
    std::string repo;
    std::string common_dir;
    std::optional<std::string> admin_name;
    std::string folder;
    std::string prefix;
    DatabaseMode database = DatabaseMode::shared;
    std::optional<std::string> database_name;
    std::optional<std::string> service;
    bool created_branch = false;
    bool created_database = false;
    RemovalProgress removal;

    bool operator==(const Workspace&) const = default;
};
BOOST_DESCRIBE_STRUCT(Workspace, (),
                      (name, parent, branch, base, repo, common_dir, admin_name, folder, prefix, database,
                       database_name, service, created_branch, created_database, removal))

} // namespace wyvel::config

namespace wyvel::codec {

// Site tables use snake_case keys, so every two-word member names itself.
template <>
struct Options<config::ProcessDef> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "name", .required = true},
        {.member = "command", .required = true},
        {.member = "keep_running", .name = "keep_running"},
        {.member = "once", .omit_default = true},
        {.member = "start_on_visit", .name = "start_on_visit", .omit_default = true},
    };
};

template <>
struct Options<config::SiteSettings> {
    static constexpr FieldOption fields[] = {
        {.member = "secure_chosen", .name = "secure_chosen", .omit_default = true},
        {.member = "runtime_version", .name = "runtime_version", .omit_default = true},
        {.member = "node_version", .name = "node_version", .omit_default = true},
        {.member = "command", .omit_default = true},
        {.member = "processes", .omit_default = true},
        {.member = "octane", .omit_default = true},
        {.member = "env", .omit_default = true},
        {.member = "aliases", .omit_default = true},
        {.member = "calls_folder", .name = "calls_folder", .omit_default = true},
        {.member = "calls_other_hosts", .name = "calls_other_hosts", .omit_default = true},
        {.member = "no_browser_capture", .name = "no_browser_capture", .omit_default = true},
        {.member = "otel_to_wyvel", .name = "otel_to_wyvel", .omit_default = true},
        {.member = "no_agent", .name = "no_agent", .omit_default = true},
        {.member = "no_ide_breakpoints", .name = "no_ide_breakpoints", .omit_default = true},
        {.member = "docroot", .omit_default = true},
        {.member = "proxy_to", .name = "proxy_to", .omit_default = true},
        {.member = "compare_base", .name = "compare_base", .omit_default = true},
    };
};

template <>
struct Options<config::Link> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .required = true},
        {.member = "path", .required = true},
        {.member = "replaces", .omit_default = true},
    };
};

template <>
struct Options<config::Workspace> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .required = true},
        {.member = "parent", .required = true},
        {.member = "branch", .required = true},
        {.member = "base", .required = true},
        {.member = "repo", .required = true},
        {.member = "admin_name", .omit_default = true},
        {.member = "folder", .required = true},
        {.member = "database_name", .omit_default = true},
        {.member = "service", .omit_default = true},
        {.member = "removal", .omit_default = true},
    };
};

} // namespace wyvel::codec
