#include "core/changes/changes_error.hpp"

#include "core/api/answers.hpp"
#include "core/base/log.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cctype>

namespace wyvel::changes {
namespace {

using K = ChangesErrorKind;

bool is_hex(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool is_plain_base(const std::string& text) {
    if (text.empty() || text.front() == '-') return false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' && c != '/') return false;
    }
    return true;
}

std::string sentence(const ChangesError& error) {
    auto text = changes_error_text(error);
    if (text.empty() || (text.back() != '.' && text.back() != '!' && text.back() != '?')) text += '.';
    return text;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

} // namespace

nlohmann::json trust_ask_json(const TrustAsk& ask) {
    return {{"fingerprint", ask.fingerprint}, {"folder", ask.folder},   {"digest", ask.digest},
            {"processes", ask.processes},     {"services", ask.services}, {"env", ask.env},
            {"unreadable", ask.unreadable},   {"hooks", ask.hooks},     {"settings", ask.settings},
            {"holdsSite", ask.holds_site}};
}

std::string copy_failure_text(const std::error_code& error) {
    std::string reason;
    if (error == std::errc::no_such_file_or_directory) reason = "it's gone";
    else if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        reason = "Quenlo isn't allowed to read it";
    else if (error == std::errc::is_a_directory) reason = "it's a folder now";
    else if (error == std::errc::no_space_on_device) reason = "the disk is full";
    else {
        log::warn("wyveld", "couldn't copy a file before discarding it", {{"error", error.message()}});
        reason = "it couldn't be read";
    }
    return "Quenlo couldn't make a copy first: " + reason;
}

std::string join_comma_list(const std::vector<std::string>& items) {
    std::string out;
    const std::size_t shown = std::min<std::size_t>(items.size(), 10);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    if (items.size() > 10) out += fmt::format(" and {} more", items.size() - 10);
    return out;
}

std::string partial_clone_command(const std::optional<std::string>& base, const std::optional<std::string>& merge_base) {
    if (!merge_base || !is_hex(*merge_base)) return "git diff";
    if (base && is_plain_base(*base)) return fmt::format("git diff {}...HEAD", *base);
    return fmt::format("git diff {} HEAD", *merge_base);
}

std::string changes_error_text(const ChangesError& e) {
    switch (e.kind) {
    case K::no_git: return "Git isn't installed. Install Git from git-scm.com, then try again.";
    case K::no_repo: return "This site isn't in a Git repository";
    case K::untrusted: return "Git won't read this folder: another user account owns it";
    case K::not_changed: return fmt::format("{} isn't one of this site's changed files", e.detail);
    case K::already_repo: return "This site is already in a Git repository.";
    case K::partly_done:
        return fmt::format("{} Git stopped at part {} of {}: {} of {} files were {} before that and stay {}.",
                           e.source ? sentence(*e.source) : std::string(), e.part, e.parts, e.done, e.total, e.action,
                           e.action);
    case K::changed_since_confirmed:
        return fmt::format("{} changed since you confirmed. Look at it again, then discard.", e.detail);
    case K::conflict:
        return fmt::format("{} still has a merge conflict. Resolve it in your editor, then try again.", e.detail);
    case K::partly_discarded: {
        std::string source;
        if (e.source && e.source->kind == K::trash)
            source = fmt::format("Couldn't move {} to the Trash: {}.", e.source->detail, e.source->reason);
        else if (e.source)
            source = sentence(*e.source);
        return fmt::format("Discarded {}, then stopped. {} Not discarded: {}.", join_comma_list(e.discarded), source,
                           join_comma_list(e.left));
    }
    case K::git: return "Git couldn't read the changes: " + e.detail;
    case K::trash: return fmt::format("Couldn't move {} to the Trash: {}. Nothing was discarded.", e.detail, e.reason);
    case K::cancelled: return "Stopped before Git finished.";
    case K::needs_sign_in: return "Sign in to this remote once in a terminal, then push again.";
    case K::no_identity:
        return "Git doesn't know your name and email yet. Set them in a terminal with git config --global user.name "
               "and git config --global user.email, then commit again.";
    case K::hook_failed: return "A hook stopped Git. Fix what its output says, then try again.";
    case K::locked:
        return "Another Git command is changing this repository (index.lock is there). Wait for it to finish, then "
               "try again.";
    case K::behind: return "The remote has commits this branch doesn't. Pull them in a terminal, then push again.";
    case K::detached:
        return "This repository isn't on a branch, so there's nothing to push. Switch to a branch in a terminal.";
    case K::no_remote:
        return fmt::format("This repository has no remote called {0}. Add one in a terminal with git remote add {0} "
                           "<url>, then push again.",
                           e.detail);
    case K::sign_failed:
        return "Git couldn't sign the commit. Sign once in a terminal so your key's agent has its passphrase, then "
               "commit again.";
    case K::local_remote:
        return "This remote is a folder on this computer, and pushing to it runs that repository's hooks. Trust the "
               "repository to push from Quenlo, or push from a terminal.";
    case K::needs_helper: return "This remote needs a Git helper Quenlo doesn't run. Push from a terminal.";
    case K::needs_trust:
        return fmt::format("This repository's Git settings ({}) run programs or change where Git connects. Trust the "
                           "repository to use Git actions here.",
                           e.ask ? joined(e.ask->settings) : std::string());
    case K::trust_changed: return fmt::format("{} changed since you looked. Look at it again, then trust it.", e.detail);
    case K::trust_elsewhere:
        return fmt::format("This repository's Git settings say its files are in {0}, which isn't this site's folder "
                           "or above it, so Quenlo didn't trust it. Check its core.worktree setting, or trust {0} as "
                           "a site of its own.",
                           e.detail);
    case K::empty_message: return "Write a commit message first.";
    case K::nothing_staged: return "Nothing is staged. Stage the files to commit, then commit again.";
    case K::outside_site:
        return fmt::format("Files outside this site's folder are staged too ({}). Commit from the repository's own "
                           "folder, or unstage them, then commit again.",
                           e.total);
    case K::too_many_for_first_commit:
        return "More than 10,000 files would go into the first commit. Add a .gitignore for folders like "
               "node_modules, then commit.";
    case K::failed: return "Git failed: " + e.detail;
    case K::partial_clone:
        return fmt::format("This repository is a partial clone, and Quenlo doesn't download from its remote to show "
                           "changes. Run `{}` in a terminal once to download what's missing, then look again.",
                           partial_clone_command(e.base, e.merge_base));
    case K::hooks_need_choice:
        return fmt::format("{}'s repository isn't trusted and has Git hooks ({}). Choose Trust and run hooks, or Merge "
                           "without hooks.",
                           e.detail, e.ask ? fmt::format("{}", fmt::join(e.ask->hooks, ", ")) : std::string());
    }
    return "Git failed";
}

std::uint16_t changes_error_status(const ChangesError& error) {
    switch (error.kind) {
    case K::not_changed: return 404;
    case K::git:
    case K::failed: return 500;
    default: return 409;
    }
}

engine::EngineError changes_engine_error(const ChangesError& error) {
    return engine::EngineError::wrap(engine::EngineErrorKind::changes,
                                     {changes_error_text(error), std::nullopt, changes_error_status(error)});
}

api::Response changes_error_response(const ChangesError& error) {
    if ((error.kind == K::needs_trust || error.kind == K::hooks_need_choice) && error.ask) {
        auto body = trust_ask_json(*error.ask);
        body["error"] = changes_error_text(error);
        auto response = api::json_response(body);
        response.message.result(api::http::status::conflict);
        return response;
    }
    return api::error_response({changes_error_text(error), changes_error_status(error)});
}

} // namespace wyvel::changes
