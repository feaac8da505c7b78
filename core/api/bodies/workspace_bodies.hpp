#pragma once
// The request records of branch workspaces: adding one, merging it back and handing a task to the
// local model inside it. Each refuses a member it does not know. Members not marked required take
// the initial values below when absent.

#include "core/api/bodies/change_bodies.hpp"
#include "core/codec/record_options.hpp"
#include "core/config/site_links.hpp"

#include <optional>
#include <string>
#include <vector>

namespace wyvel::api {

struct AddWorkspace {
    std::string branch;
    std::optional<std::string> base;  // the branch to start from
    config::DatabaseMode database = config::DatabaseMode::shared;
};
BOOST_DESCRIBE_STRUCT(AddWorkspace, (), (branch, base, database))

// `push` and `remove` act after the merge; the trust members are those of CommitWire.
struct MergeWire {
    bool push = false;
    bool remove = false;
    HookChoice hooks = HookChoice::ask;
    std::optional<std::string> fingerprint;
    std::optional<std::string> digest;
    std::optional<std::string> ssh_auth_sock;
};
BOOST_DESCRIBE_STRUCT(MergeWire, (), (push, remove, hooks, fingerprint, digest, ssh_auth_sock))

// What the local model is to do, the files it may read and those it may write.
struct DelegateAsk {
    std::string task;
    std::vector<std::string> read;
    std::vector<std::string> write;
};
BOOST_DESCRIBE_STRUCT(DelegateAsk, (), (task, read, write))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::AddWorkspace> {
    static constexpr bool deny_unknown = true;
    static constexpr FieldOption fields[] = {{.member = "branch", .required = true}, {.member = "base", .left_off = true}};
};
template <>
struct Options<api::MergeWire> {
    static constexpr bool deny_unknown = true;
    static constexpr FieldOption fields[] = {
        {.member = "fingerprint", .left_off = true},
        {.member = "digest", .left_off = true},
        {.member = "ssh_auth_sock", .left_off = true},
    };
};
template <>
struct Options<api::DelegateAsk> {
    static constexpr bool deny_unknown = true;
    static constexpr bool object_only = true;
    static constexpr FieldOption fields[] = {{.member = "task", .required = true}, {.member = "write", .required = true}};
};

} // namespace wyvel::codec
