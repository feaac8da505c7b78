#pragma once
// The sites config.toml serves from folders of their own: linked folders and branch workspaces.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <optional>
#include <string>

namespace wyvel::config {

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
