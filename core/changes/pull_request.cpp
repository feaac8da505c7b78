#include "core/changes/pull_request.hpp"

#include "core/base/utf8.hpp"

#include <cctype>

namespace wyvel::changes {
namespace {

constexpr std::string_view github_host = "github.com";

bool plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

std::string trimmed(const std::string& bytes) { return std::string(trim_unicode_space(utf8_lossy(bytes))); }

} // namespace

std::optional<std::pair<std::string, std::string>> github_repository(std::string_view url) {
    std::string_view rest;
    char separator = '/';
    if (url.starts_with("https://")) {
        rest = url.substr(8);
        auto at = rest.find('@');
        if (at != std::string_view::npos && rest.substr(0, at).find('/') == std::string_view::npos) rest.remove_prefix(at + 1);
    } else if (url.starts_with("ssh://git@")) {
        rest = url.substr(10);
    } else if (url.starts_with("git@")) {
        rest = url.substr(4);
        separator = ':';
    } else {
        return std::nullopt;
    }
    if (!rest.starts_with(github_host) || rest.size() <= github_host.size() || rest[github_host.size()] != separator)
        return std::nullopt;
    rest.remove_prefix(github_host.size() + 1);
    if (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.ends_with(".git")) rest.remove_suffix(4);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto owner = rest.substr(0, slash), repo = rest.substr(slash + 1);
    if (!plain_name(owner) || !plain_name(repo)) return std::nullopt;
    return std::pair{std::string(owner), std::string(repo)};
}

std::expected<std::pair<std::string, std::vector<PullRequestTarget>>, std::variant<ChangesError, std::string>>
find_pull_request_targets(const GitTool& tool, const fs::path& folder) {
    auto current = run_git(tool, folder, {"branch", "--show-current"});
    if (!current) return std::unexpected(std::move(current.error()));
    auto branch = trimmed(*current);
    if (branch.empty()) return std::unexpected(std::string("noBranch"));
    std::string push_remote = "origin";
    for (auto key : {"branch." + branch + ".pushRemote", std::string("remote.pushDefault"), "branch." + branch + ".remote"}) {
        if (auto value = run_git(tool, folder, {"config", "--get", key})) {
            if (auto text = trimmed(*value); !text.empty()) {
                push_remote = text;
                break;
            }
        }
    }
    // Only the push remote and "upstream" are read, so a repository with many remotes costs two
    // git runs wherever they stand in the list.
    std::vector<std::pair<std::string, std::string>> remotes;
    if (auto listed = run_git(tool, folder, {"remote"})) {
        std::string_view rest(*listed);
        while (!rest.empty()) {
            auto end = rest.find('\n');
            auto name = trimmed(std::string(rest.substr(0, end)));
            if (name == push_remote || name == "upstream") {
                if (auto url = run_git(tool, folder, {"remote", "get-url", "--", name})) remotes.emplace_back(name, trimmed(*url));
            }
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    std::vector<PullRequestTarget> targets;
    auto named = [&](std::string_view name) -> const std::string* {
        for (const auto& [n, url] : remotes) {
            if (n == name) return &url;
        }
        return nullptr;
    };
    if (auto* url = named(push_remote)) {
        if (auto first = github_repository(*url)) {
            targets.push_back({first->first, first->second, branch});
            if (auto* up = named("upstream")) {
                if (auto second = github_repository(*up); second && *second != *first)
                    targets.push_back({second->first, second->second, first->first + ":" + branch});
            }
        }
    }
    if (targets.empty()) return std::unexpected(std::string("notGitHub"));
    return std::pair{std::move(branch), std::move(targets)};
}

} // namespace wyvel::changes
