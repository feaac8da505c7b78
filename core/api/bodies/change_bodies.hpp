#pragma once
// The request records of a site's git changes, its review and pull request and the fix of a site
// check, with the changes a chat is about. Each is read by the body or query reader before its
// handler runs. Members not marked required take the initial values below when absent; optional
// members may be left off the end of the array form where marked.

#include "core/codec/record_options.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::api {

// Which changes a view shows: those since the last commit, or what the branch committed since it
// left its base.
enum class Compare { uncommitted, branch };
BOOST_DESCRIBE_ENUM(Compare, uncommitted, branch)

struct ChangesQuery {
    Compare compare = Compare::uncommitted;
};
BOOST_DESCRIBE_STRUCT(ChangesQuery, (), (compare))

struct DiffQuery {
    std::string path;
    bool ignore_whitespace = false;
    bool full = false;
    std::optional<std::uint32_t> context;  // lines of context
    Compare compare = Compare::uncommitted;
};
BOOST_DESCRIBE_STRUCT(DiffQuery, (), (path, ignore_whitespace, full, context, compare))

struct PullRequestQuery {
    bool fresh = false;
};
BOOST_DESCRIBE_STRUCT(PullRequestQuery, (), (fresh))

// The branch to compare against; none finds it automatically.
struct BaseBody {
    std::optional<std::string> base;
};
BOOST_DESCRIBE_STRUCT(BaseBody, (), (base))

// What stage and unstage take, {"all": bool} or {"paths": [text]}: read so that a member given
// twice is refused; the handler checks that it holds exactly one of them.
struct TargetBody {
    std::optional<bool> all;
    std::optional<std::vector<std::string>> paths;
};
BOOST_DESCRIBE_STRUCT(TargetBody, (), (all, paths))

// First and last line; the reader does not compare them.
struct LineRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};
BOOST_DESCRIBE_STRUCT(LineRange, (), (start, end))

struct ReviewBody {
    std::string path;
    std::optional<LineRange> selection;
};
BOOST_DESCRIBE_STRUCT(ReviewBody, (), (path, selection))

struct DiscardBody {
    std::vector<std::string> paths;
};
BOOST_DESCRIBE_STRUCT(DiscardBody, (), (paths))

// What discarding does to a file.
enum class DiscardAction { restore_from_index, restore_from_head, move_to_trash, unstage_and_trash, rename_back };
BOOST_DESCRIBE_ENUM(DiscardAction, restore_from_index, restore_from_head, move_to_trash, unstage_and_trash, rename_back)

// One entry of a discard plan, as the plan route answers it and the discard route reads it back.
struct DiscardItem {
    std::string path;
    std::optional<std::string> from;
    DiscardAction action = DiscardAction::restore_from_index;
    std::optional<std::uint32_t> added;
    std::optional<std::uint32_t> removed;
    bool keeps_staged = false;
    bool overwrites_from = false;
    bool staged_copy = false;
    bool on_disk = false;
    std::string fingerprint;
};
BOOST_DESCRIBE_STRUCT(DiscardItem, (),
                      (path, from, action, added, removed, keeps_staged, overwrites_from, staged_copy, on_disk,
                       fingerprint))

// The entries of a discard plan the user confirmed.
struct ConfirmedBody {
    std::vector<DiscardItem> files;
};
BOOST_DESCRIBE_STRUCT(ConfirmedBody, (), (files))

// The setting a check is about, as the site's overview gave it.
struct CheckAbout {
    std::string key;
    std::string shown;
};
BOOST_DESCRIBE_STRUCT(CheckAbout, (), (key, shown))

// A check's fix; only the fix of a differing project setting needs `about`.
struct FixBody {
    std::optional<CheckAbout> about;
};
BOOST_DESCRIBE_STRUCT(FixBody, (), (about))

// What to do about the repository's git hooks on a commit, push or merge.
enum class HookChoice { ask, trust_and_run, skip };
BOOST_DESCRIBE_ENUM(HookChoice, ask, trust_and_run, skip)

// `fingerprint` and `digest` come back from the daemon's trust question with "trustAndRun";
// `ssh_auth_sock` is the caller's SSH agent socket.
struct CommitWire {
    std::string message;
    HookChoice hooks = HookChoice::ask;
    std::optional<std::string> fingerprint;
    std::optional<std::string> digest;
    std::optional<std::string> ssh_auth_sock;
};
BOOST_DESCRIBE_STRUCT(CommitWire, (), (message, hooks, fingerprint, digest, ssh_auth_sock))

struct PushWire {
    bool set_upstream = false;
    HookChoice hooks = HookChoice::ask;
    std::optional<std::string> fingerprint;
    std::optional<std::string> digest;
    std::optional<std::string> ssh_auth_sock;
};
BOOST_DESCRIBE_STRUCT(PushWire, (), (set_upstream, hooks, fingerprint, digest, ssh_auth_sock))

// The changes a chat is about: a comparison, and optionally one file and lines of it.
struct ChangesAttach {
    Compare mode = Compare::uncommitted;
    std::optional<std::string> file;
    std::optional<LineRange> lines;
};
BOOST_DESCRIBE_STRUCT(ChangesAttach, (), (mode, file, lines))

// A review comment on a line of a changed file; also read as [file, line, body].
struct NewComment {
    std::string file;
    std::uint32_t line = 0;
    std::string body;
};
BOOST_DESCRIBE_STRUCT(NewComment, (), (file, line, body))

// A comment's new text.
struct CommentBody {
    std::string body;
};
BOOST_DESCRIBE_STRUCT(CommentBody, (), (body))

struct CommentListQuery {
    bool resolved = false;
};
BOOST_DESCRIBE_STRUCT(CommentListQuery, (), (resolved))

// Who resolves a comment: the user (no body, or no `agent`), or an agent under its name.
struct ResolveBody {
    bool agent = false;
    std::optional<std::string> by;
};
BOOST_DESCRIBE_STRUCT(ResolveBody, (), (agent, by))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::DiffQuery> {
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}};
};
template <>
struct Options<api::LineRange> {
    static constexpr FieldOption fields[] = {{.member = "start", .required = true}, {.member = "end", .required = true}};
};
template <>
struct Options<api::ReviewBody> {
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}, {.member = "selection", .left_off = true}};
};
template <>
struct Options<api::DiscardBody> {
    static constexpr bool deny_unknown = true;
    static constexpr FieldOption fields[] = {{.member = "paths", .required = true}};
};
template <>
struct Options<api::DiscardItem> {
    static constexpr FieldOption fields[] = {
        {.member = "path", .required = true},
        {.member = "action", .required = true},
        {.member = "keeps_staged", .required = true},
        {.member = "overwrites_from", .required = true},
        {.member = "staged_copy", .required = true},
        {.member = "fingerprint", .required = true},
    };
};
template <>
struct Options<api::ConfirmedBody> {
    static constexpr bool deny_unknown = true;
    static constexpr FieldOption fields[] = {{.member = "files", .required = true}};
};
template <>
struct Options<api::CheckAbout> {
    static constexpr FieldOption fields[] = {{.member = "key", .required = true}, {.member = "shown", .required = true}};
};
template <>
struct Options<api::FixBody> {
    static constexpr FieldOption fields[] = {{.member = "about", .left_off = true}};
};
template <>
struct Options<api::CommitWire> {
    static constexpr bool deny_unknown = true;
    static constexpr FieldOption fields[] = {
        {.member = "message", .required = true},
        {.member = "fingerprint", .left_off = true},
        {.member = "digest", .left_off = true},
        {.member = "ssh_auth_sock", .left_off = true},
    };
};
template <>
struct Options<api::PushWire> {
    static constexpr bool deny_unknown = true;
    static constexpr FieldOption fields[] = {
        {.member = "fingerprint", .left_off = true},
        {.member = "digest", .left_off = true},
        {.member = "ssh_auth_sock", .left_off = true},
    };
};
template <>
struct Options<api::NewComment> {
    static constexpr FieldOption fields[] = {
        {.member = "file", .required = true}, {.member = "line", .required = true}, {.member = "body", .required = true}};
};
template <>
struct Options<api::CommentBody> {
    static constexpr FieldOption fields[] = {{.member = "body", .required = true}};
};
template <>
struct Options<api::ResolveBody> {
    static constexpr FieldOption fields[] = {{.member = "by", .left_off = true}};
};
template <>
struct Options<api::ChangesAttach> {
    static constexpr FieldOption fields[] = {{.member = "file", .left_off = true}, {.member = "lines", .left_off = true}};
};

} // namespace wyvel::codec
