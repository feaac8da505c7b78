#pragma once
// Branch workspaces as clients see them: a site's workspaces and what a new one may use, one
// workspace, what removing one takes with it, and the jobs that make, merge or remove them.

#include "core/api/job_step.hpp"
#include "core/codec/record_options.hpp"
#include "core/config/site_links.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::api {

struct WorkspaceJob {
    std::string name;
    std::string site;
    std::string kind;  // what the job does, in the daemon's word
    std::vector<NewSiteStep> steps;
    std::vector<std::string> log;  // oldest first
    std::string state = "running";  // "running", "done", "failed"
    std::optional<std::string> error;
    bool operator==(const WorkspaceJob&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorkspaceJob, (), (name, site, kind, steps, log, state, error))

struct WorkspaceView {
    std::string name;
    std::string domain;
    std::string branch;
    std::string base;  // where it started and merges back into
    std::string folder;
    std::string display_folder;
    config::DatabaseMode database = config::DatabaseMode::shared;
    std::optional<std::string> database_name;
    std::uint32_t ahead = 0;  // commits ahead of `base`
    std::uint32_t dirty = 0;  // files with uncommitted changes
    bool operator==(const WorkspaceView&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorkspaceView, (),
                      (name, domain, branch, base, folder, display_folder, database, database_name, ahead, dirty))

struct WorkspacesView {
    std::string site;
    bool repo = false;  // no repository explains an empty list
    std::optional<std::string> base;
    std::vector<config::DatabaseMode> modes;  // what a new workspace may use
    std::optional<std::string> database_note;
    bool trusted = false;  // its hooks may run
    bool hooks = false;
    std::vector<WorkspaceView> workspaces;
    bool operator==(const WorkspacesView&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorkspacesView, (), (site, repo, base, modes, database_note, trusted, hooks, workspaces))

// What goes with a workspace that is removed. With `unreadable` set, what goes with the folder is
// unknown.
struct WorkspaceRemoval {
    std::string name;
    std::string folder;                    // goes to the trash
    std::vector<std::string> uncommitted;  // paths
    std::uint32_t untracked = 0;
    std::optional<std::string> unreadable;
    std::optional<std::string> database;  // backed up, then dropped
    std::optional<std::string> database_note;
    bool operator==(const WorkspaceRemoval&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorkspaceRemoval, (), (name, folder, uncommitted, untracked, unreadable, database, database_note))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::WorkspaceJob> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .required = true}, {.member = "site", .required = true},
        {.member = "kind", .required = true}, {.member = "steps", .required = true},
        {.member = "log", .required = true},  {.member = "state", .required = true},
        {.member = "error", .omit_default = true},
    };
};
template <>
struct Options<api::WorkspaceView> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .required = true},     {.member = "domain", .required = true},
        {.member = "branch", .required = true},   {.member = "base", .required = true},
        {.member = "folder", .required = true},   {.member = "display_folder", .required = true},
        {.member = "database", .required = true}, {.member = "database_name", .omit_default = true},
        {.member = "ahead", .required = true},    {.member = "dirty", .required = true},
    };
};
template <>
struct Options<api::WorkspacesView> {
    static constexpr FieldOption fields[] = {
        {.member = "site", .required = true},
        {.member = "repo", .required = true},
        {.member = "base", .omit_default = true},
        {.member = "modes", .required = true},
        {.member = "database_note", .omit_default = true},
        {.member = "trusted", .required = true},
        {.member = "hooks", .required = true},
        {.member = "workspaces", .required = true},
    };
};
template <>
struct Options<api::WorkspaceRemoval> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .required = true},
        {.member = "folder", .required = true},
        {.member = "uncommitted", .required = true},
        {.member = "untracked", .required = true},
        {.member = "unreadable", .omit_default = true},
        {.member = "database", .omit_default = true},
        {.member = "database_note", .omit_default = true},
    };
};

} // namespace wyvel::codec
