#pragma once
// A pull request as GitHub's `gh pr view --json` prints it, and the daemon's own bounded view of
// it that the changes screen, the agent tools and the diff route read.

#include "core/codec/record_options.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::changes {

// The members asked of gh, in the order its records list them.
inline constexpr std::string_view pull_request_fields =
    "number,title,body,state,isDraft,baseRefName,headRefName,url,reviews,comments,statusCheckRollup,files";

struct RawAuthor {
    std::string login;
};
BOOST_DESCRIBE_STRUCT(RawAuthor, (), (login))

struct RawNote {
    std::optional<RawAuthor> author;
    std::string body;
    std::optional<std::string> state;
    std::optional<std::string> submitted_at;
    std::optional<std::string> created_at;
};
BOOST_DESCRIBE_STRUCT(RawNote, (), (author, body, state, submitted_at, created_at))

struct RawFile {
    std::string path;
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
};
BOOST_DESCRIBE_STRUCT(RawFile, (), (path, additions, deletions))

struct RawView {
    std::uint64_t number = 0;
    std::string title;
    std::string body;
    std::string state;
    bool is_draft = false;
    std::string base_ref_name;
    std::string head_ref_name;
    std::string url;
    std::vector<RawNote> reviews;
    std::vector<RawNote> comments;
    std::vector<nlohmann::json> status_check_rollup;
    std::vector<RawFile> files;
};
BOOST_DESCRIBE_STRUCT(RawView, (),
                      (number, title, body, state, is_draft, base_ref_name, head_ref_name, url, reviews, comments,
                       status_check_rollup, files))

enum class PrState { open, closed, merged };
BOOST_DESCRIBE_ENUM(PrState, open, closed, merged)

enum class ChecksState { none, pending, passing, failing };
BOOST_DESCRIBE_ENUM(ChecksState, none, pending, passing, failing)

struct Checks {
    ChecksState state = ChecksState::none;
    std::uint32_t passed = 0;
    std::uint32_t failed = 0;
    std::uint32_t pending = 0;
    std::uint32_t skipped = 0;
};
BOOST_DESCRIBE_STRUCT(Checks, (), (state, passed, failed, pending, skipped))

struct PullRequestReview {
    std::string author;
    std::string body;
    std::optional<std::string> state;
    std::string at;
};
BOOST_DESCRIBE_STRUCT(PullRequestReview, (), (author, body, state, at))

struct PullRequestFile {
    std::string path;
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
};
BOOST_DESCRIBE_STRUCT(PullRequestFile, (), (path, added, removed))

struct PullRequestView {
    std::uint64_t number = 0;
    std::string repo;
    std::string title;
    std::string body;
    PrState state = PrState::open;
    bool draft = false;
    std::string base;
    std::string head;
    std::string url;
    Checks checks;
    std::vector<PullRequestReview> reviews;
    std::vector<PullRequestReview> comments;
    std::vector<PullRequestFile> files;
    std::uint64_t files_total = 0;
};
BOOST_DESCRIBE_STRUCT(PullRequestView, (),
                      (number, repo, title, body, state, draft, base, head, url, checks, reviews, comments, files,
                       files_total))

// The checks counted from gh's rollup, check runs and commit statuses told apart by `__typename`.
Checks checks_from_rollup(const std::vector<nlohmann::json>& rollup);

// The view of a pull request found in owner/name; none when gh's page for it isn't on GitHub.
std::optional<PullRequestView> pull_request_view(const RawView& raw, std::string_view owner, std::string_view name);

} // namespace wyvel::changes

template <>
struct wyvel::codec::Options<wyvel::changes::RawView> {
    static constexpr FieldOption fields[] = {{.member = "number", .required = true}};
};
