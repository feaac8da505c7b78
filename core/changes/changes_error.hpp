#pragma once
// The one error of every git read and write of a site's changes, its sentences and its statuses.
// A write that must first be trusted carries the whole trust question, so a client can ask.

#include "core/engine/engine_error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace wyvel::api {
struct Response;
}

namespace wyvel::changes {

// What trusting a repository covers: its project files' processes, services and variables, and
// the hooks and settings Git would run.
struct TrustAsk {
    std::string fingerprint;
    std::string folder;
    std::string digest;
    nlohmann::json processes = nlohmann::json::array();
    std::vector<std::string> services;
    nlohmann::json env = nlohmann::json::object();
    bool unreadable = false;
    std::vector<std::string> hooks;
    std::vector<std::string> settings;
    bool holds_site = false;
};

nlohmann::json trust_ask_json(const TrustAsk& ask);

enum class ChangesErrorKind {
    no_git,
    no_repo,
    untrusted,
    not_changed,
    already_repo,
    partly_done,
    changed_since_confirmed,
    conflict,
    partly_discarded,
    git,
    trash,
    cancelled,
    needs_sign_in,
    no_identity,
    hook_failed,
    locked,
    behind,
    detached,
    no_remote,
    sign_failed,
    local_remote,
    needs_helper,
    needs_trust,
    trust_changed,
    trust_elsewhere,
    empty_message,
    nothing_staged,
    outside_site,
    too_many_for_first_commit,
    failed,
    partial_clone,
    // A branch workspace's merge in an untrusted repository with hooks; detail: the site.
    hooks_need_choice,
};

struct ChangesError {
    ChangesErrorKind kind = ChangesErrorKind::failed;
    // The path, text, remote or folder of the kinds that carry one; trash: the path.
    std::string detail;
    std::string reason;  // trash
    // partly_done: part, parts, done, total; outside_site: total.
    std::uint64_t part = 0, parts = 0, done = 0, total = 0;
    std::string action;  // partly_done: "staged" or "unstaged"
    std::shared_ptr<ChangesError> source;
    std::vector<std::string> discarded, left;
    std::optional<std::string> base, merge_base;
    std::shared_ptr<TrustAsk> ask;

    static ChangesError of(ChangesErrorKind kind, std::string detail = {}) {
        ChangesError error;
        error.kind = kind;
        error.detail = std::move(detail);
        return error;
    }
};

template <class T>
using ChangesResult = std::expected<T, ChangesError>;

inline std::unexpected<ChangesError> changes_fail(ChangesErrorKind kind, std::string detail = {}) {
    return std::unexpected(ChangesError::of(kind, std::move(detail)));
}

// Why a copy kept before a discard couldn't be made, as the discard's refusal says it.
std::string copy_failure_text(const std::error_code& error);

// The first ten joined with ", ", then " and {n} more".
std::string join_comma_list(const std::vector<std::string>& items);

// The command a partial clone's sentence suggests.
std::string partial_clone_command(const std::optional<std::string>& base, const std::optional<std::string>& merge_base);

std::string changes_error_text(const ChangesError& error);
std::uint16_t changes_error_status(const ChangesError& error);

// As the engine's changes error: the sentence and the status, without the trust question.
engine::EngineError changes_engine_error(const ChangesError& error);

// The answer of a write route: the trust question with its sentence as `error` (409), or
// {"error": sentence} with the kind's status.
api::Response changes_error_response(const ChangesError& error);

} // namespace wyvel::changes
