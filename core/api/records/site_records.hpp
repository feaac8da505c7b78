#pragma once
// How sites leave the daemon: the `sites` items of the state record and the project record
// inside them, with fixed member order and absent members left out.

#include "core/api/records/process_records.hpp"
#include "core/api/records/project_records.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::sites {

// A runtime a site runs on, as clients show it: {"name": "PHP", "version": "8.4"}.
struct RuntimeRef {
    std::string name;
    std::string version;

    bool operator==(const RuntimeRef&) const = default;
};
BOOST_DESCRIBE_STRUCT(RuntimeRef, (), (name, version))

// For a branch-workspace site: the site it was made from.
struct WorkspaceLink {
    std::string parent;
    std::string branch;
    std::string base;
    bool site_gone = false;  // the parent is gone or no longer serves the workspace's folder

    bool operator==(const WorkspaceLink&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorkspaceLink, (), (parent, branch, base, site_gone))

// A site's active share.
struct ShareView {
    std::string mode;
    std::optional<std::string> url;
    std::string state;
    std::uint64_t requests = 0;
    bool is_protected = false;
    std::optional<std::string> error;

    bool operator==(const ShareView&) const = default;
};
BOOST_DESCRIBE_STRUCT(ShareView, (), (mode, url, state, requests, is_protected, error))

// Whether a service the project file asks for is there: running, stopped, or not added at all.
enum class Readiness { on, off, missing };
BOOST_DESCRIBE_ENUM(Readiness, on, off, missing)

// Where each of a site's settings comes from; a setting nothing sets has no source.
struct ProjectSources {
    std::optional<supervisor::SettingSource> php;
    std::optional<supervisor::SettingSource> node;
    std::optional<supervisor::SettingSource> docroot;
    std::optional<supervisor::SettingSource> secure;
    std::map<std::string, supervisor::SettingSource> aliases;
    std::map<std::string, supervisor::SettingSource> env;
    std::map<std::string, supervisor::SettingSource> processes;
    std::map<std::string, supervisor::SettingSource> services;

    bool operator==(const ProjectSources&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProjectSources, (), (php, node, docroot, secure, aliases, env, processes, services))

// A setting on which a project file and the site's own settings disagree.
struct ProjectDifference {
    std::string key;
    std::string wyvel;  // the site's own value
    std::string file;   // the project file's value
    project::FileName file_name = project::FileName::committed;

    bool operator==(const ProjectDifference&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProjectDifference, (), (key, wyvel, file, file_name))

// The `project` member of a site: what its project files ask for and what the daemon makes of it.
struct ProjectView {
    bool committed = false;
    bool local = false;
    project::TrustState trust = project::TrustState::untrusted;
    std::optional<project::ChangedBecause> changed_because;
    std::string fingerprint;
    bool repo = false;
    bool offer = false;
    std::vector<supervisor::ProjectProcessView> processes;
    std::vector<std::string> services;      // as shown to the user, with the version asked for
    std::vector<Readiness> service_states;  // one per service
    ProjectSources sources;
    std::map<std::string, std::string> env;
    std::vector<ProjectDifference> differs;
    std::vector<ProjectDifference> replaces;
    std::vector<project::ProjectProblem> problems;

    bool operator==(const ProjectView&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProjectView, (),
                      (committed, local, trust, changed_because, fingerprint, repo, offer, processes, services,
                       service_states, sources, env, differs, replaces, problems))

struct SiteView {
    std::string id;
    std::string domain;
    std::string path;
    std::string display_path;
    std::string kind;
    std::string framework;
    std::optional<RuntimeRef> runtime;
    std::string server;
    bool secure = false;
    supervisor::ProcessState state = supervisor::ProcessState::stopped;
    std::string source;
    std::optional<WorkspaceLink> workspace;
    std::optional<ShareView> share;
    std::optional<std::string> error;
    std::optional<RuntimeRef> node;
    std::vector<std::string> recent_log;
    std::vector<supervisor::ProcessView> processes;
    std::vector<supervisor::SuggestionView> suggestions;
    std::map<std::string, std::string> env;
    std::vector<std::string> aliases;
    std::optional<std::string> octane;
    std::vector<std::string> octane_servers;
    // A daemon that leaves a flag out has that feature off.
    bool browser_capture = false;
    bool otel_to_wyvel = false;
    bool agent = false;
    bool ide_breakpoints = false;
    std::optional<std::uint32_t> breakpoints;
    std::optional<std::string> docroot;
    std::optional<std::uint16_t> proxy_to;
    std::optional<std::string> served_folder;
    std::optional<ProjectView> project;
    // The address a browser opens, with the proxy's port where it isn't the scheme's own.
    std::optional<std::string> url;

    bool operator==(const SiteView&) const = default;
};
BOOST_DESCRIBE_STRUCT(SiteView, (),
                      (id, domain, path, display_path, kind, framework, runtime, server, secure, state, source,
                       workspace, share, error, node, recent_log, processes, suggestions, env, aliases, octane,
                       octane_servers, browser_capture, otel_to_wyvel, agent, ide_breakpoints, breakpoints, docroot,
                       proxy_to, served_folder, project, url))

nlohmann::ordered_json site_view_json(const SiteView& view);
nlohmann::ordered_json runtime_ref_json(const RuntimeRef& runtime);

} // namespace wyvel::sites

template <>
struct wyvel::codec::Options<wyvel::sites::RuntimeRef> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true},
                                             {.member = "version", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::sites::WorkspaceLink> {
    static constexpr std::string_view name = "WorkspaceRef";
    static constexpr FieldOption fields[] = {{.member = "parent", .required = true},
                                             {.member = "branch", .required = true},
                                             {.member = "base", .required = true},
                                             {.member = "site_gone", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::sites::ShareView> {
    static constexpr FieldOption fields[] = {{.member = "mode", .required = true},
                                             {.member = "state", .required = true},
                                             {.member = "requests", .required = true},
                                             {.member = "is_protected", .name = "protected", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::sites::ProjectSources> {
    static constexpr std::string_view name = "Sources";
    static constexpr FieldOption fields[] = {{.member = "aliases", .required = true},
                                             {.member = "env", .required = true},
                                             {.member = "processes", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::sites::ProjectDifference> {
    static constexpr std::string_view name = "Difference";
    static constexpr FieldOption fields[] = {{.member = "key", .required = true},
                                             {.member = "wyvel", .required = true},
                                             {.member = "file", .required = true},
                                             {.member = "file_name", .required = true}};
};
// `changedBecause` is written only when there is one.
template <>
struct wyvel::codec::Options<wyvel::sites::ProjectView> {
    static constexpr FieldOption fields[] = {
        {.member = "committed", .required = true}, {.member = "local", .required = true},
        {.member = "trust", .required = true},     {.member = "changed_because", .omit_default = true, .left_off = true},
        {.member = "fingerprint", .required = true}, {.member = "repo", .required = true},
        {.member = "offer", .required = true},     {.member = "processes", .required = true},
        {.member = "services", .required = true},  {.member = "sources", .required = true},
        {.member = "differs", .required = true},   {.member = "problems", .required = true},
    };
};
template <>
struct wyvel::codec::Options<wyvel::sites::SiteView> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},          {.member = "domain", .required = true},
        {.member = "path", .required = true},        {.member = "display_path", .required = true},
        {.member = "kind", .required = true},        {.member = "framework", .required = true},
        {.member = "server", .required = true},      {.member = "secure", .required = true},
        {.member = "state", .required = true},       {.member = "source", .required = true},
        {.member = "recent_log", .required = true},  {.member = "processes", .required = true},
        {.member = "suggestions", .required = true}, {.member = "env", .required = true},
        {.member = "aliases", .required = true},     {.member = "octane_servers", .required = true},
        {.member = "breakpoints", .left_off = true}, {.member = "docroot", .left_off = true},
        {.member = "proxy_to", .left_off = true},    {.member = "served_folder", .left_off = true},
        {.member = "project", .left_off = true},     {.member = "url", .left_off = true},
    };
    // `url` is this system's own: the array form stays as its readers elsewhere know it.
    static constexpr std::size_t array_members = 31;
};
