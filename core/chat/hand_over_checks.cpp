#include "core/chat/hand_over_checks.hpp"

#include "core/base/quoting.hpp"
#include "core/base/text/hidden_chars.hpp"
#include "core/base/utf8.hpp"
#include "core/chat/model_text.hpp"
#include "core/config/config.hpp"
#include "core/engine/operations.hpp"
#include "core/workspaces/workspace_git.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cctype>

namespace wyvel::chat {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool device_name(std::string_view part) {
    auto stem = ascii_lower(part.substr(0, part.find('.')));
    if (stem == "aux" || stem == "con" || stem == "nul" || stem == "prn") return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && std::isdigit(static_cast<unsigned char>(stem[3]));
}

bool git_part(std::string_view part) {
    auto lower = ascii_lower(part);
    if (lower == ".git") return true;
    if (!lower.starts_with("git~") || lower.size() == 4) return false;
    for (std::size_t i = 4; i < lower.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(lower[i]))) return false;
    return true;
}

std::string full_lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Byte-equal, or equal in full lower case: the file systems that fold case fold more than ASCII.
bool same_ignoring_case(std::string_view a, std::string_view b) { return a == b || full_lower(a) == full_lower(b); }

std::string clean_task(std::string_view task) { return std::string(trim_unicode_space(clean_model_text(task))); }

bool is_link(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

engine::EngineError not_a_workspace(std::string text) {
    return engine::EngineError::wrap(engine::EngineErrorKind::workspace, {std::move(text), std::nullopt, 404});
}

engine::EngineError unsafe_workspace(std::string reason) {
    return engine::EngineError::invalid(reason + ", so the model doesn't write there. Remove it with remove_workspace and make it again.");
}

} // namespace

std::variant<std::string, std::string> check_hand_over_path(std::string_view path) {
    using Out = std::variant<std::string, std::string>;
    auto refuse = [&](std::string_view rule) { return Out(std::in_place_index<1>, quote_visibly(path) + " " + std::string(rule)); };
    const auto trimmed = trim_unicode_space(path);
    if (trimmed.empty())
        return Out(std::in_place_index<1>, "A path is empty. Give paths from the branch workspace's folder, like app/Models/Order.php.");
    if (scalar_count(trimmed) > 400) return refuse("is too long.");
    if (trimmed.starts_with('/') || trimmed.find(':') != std::string_view::npos)
        return refuse("isn't a path from the branch workspace's folder. Give one like app/Models/Order.php.");
    if (trimmed.find('\\') != std::string_view::npos) return refuse("has a \\. Write paths with /.");
    if (has_hidden_char(trimmed))
        return refuse("has a character that hides text, so it could pass for another file. Use the file's plain name.");
    for (std::size_t at = 0; at < trimmed.size();) {
        const auto c = next_scalar(trimmed, at);
        if (is_control_char(c) || c == '"' || c == '*' || c == '<' || c == '>' || c == '?' || c == '|')
            return refuse("has characters a file name can't have everywhere. Rename the file, or change it yourself.");
    }
    std::string normal;
    std::size_t at = 0;
    while (at <= trimmed.size()) {
        auto end = trimmed.find('/', at);
        auto part = trimmed.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? trimmed.size() + 1 : end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return refuse("leaves the branch workspace's folder.");
        if (git_part(part)) return refuse("is inside Git's own files, which the model doesn't touch.");
        if (part.ends_with(' ') || part.ends_with('.')) return refuse("has a part ending in a dot or a space.");
        if (device_name(part)) return refuse("is a name Windows keeps for a device. Rename it, or change it yourself.");
        if (!normal.empty()) normal += '/';
        normal += part;
    }
    if (normal.empty()) return refuse("names the folder itself. Name a file in it.");
    return Out(std::in_place_index<0>, std::move(normal));
}

std::variant<HandOverAsk, std::string> check_delegate_paths(std::string_view task, const std::vector<std::string>& read,
                                                           const std::vector<std::string>& write) {
    HandOverAsk out;
    out.task = clean_task(task);
    if (out.task.empty()) return "Say what the model should do in task.";
    if (scalar_count(out.task) > 8000)
        return "The task is over 8000 characters. Say it more briefly: the model reads the files themselves.";
    for (const auto& given : write) {
        auto checked = check_hand_over_path(given);
        if (checked.index() == 1) return std::get<1>(checked);
        auto path = std::get<0>(std::move(checked));
        const auto lower = ascii_lower(path);
        if (lower == "wyvel.toml" || lower == "wyvel.local.toml")
            return path + " decides what Quenlo runs for the site, so the model doesn't write it. Change it yourself.";
        bool dropped = false;
        for (const auto& earlier : out.write) {
            if (earlier == path) {
                dropped = true;
                break;
            }
            if (same_ignoring_case(earlier, path))
                return earlier + " and " + path + " differ only in case, which is one file on macOS and Windows. Name it once.";
        }
        if (!dropped) out.write.push_back(std::move(path));
    }
    if (out.write.empty()) return "Name the files the model may change or create in write.";
    if (out.write.size() > 6) return "The model writes at most 6 files at once. Hand over fewer, and the rest in another task.";
    for (const auto& given : read) {
        auto checked = check_hand_over_path(given);
        if (checked.index() == 1) return std::get<1>(checked);
        auto path = std::get<0>(std::move(checked));
        bool seen = false;
        for (const auto* list : {&out.write, &out.read})
            for (const auto& other : *list) seen = seen || same_ignoring_case(other, path);
        if (!seen) out.read.push_back(std::move(path));
    }
    if (out.read.size() > 12)
        return "The model reads at most 12 files besides the ones it writes. Hand over the ones that matter most.";
    return out;
}

engine::EngineResult<DelegateWorkspace> check_delegate_workspace(const engine::Engine& engine, const std::string& name,
                                                                 const std::optional<std::filesystem::path>& expected) {
    const auto config = engine::config_snapshot(engine);
    const config::Workspace* entry = nullptr;
    for (const auto& w : config.workspaces)
        if (w.name == name) entry = &w;
    if (!entry)
        return std::unexpected(not_a_workspace(name + " isn't a branch workspace. Make one with add_workspace, or pick one from list_workspaces."));
    const std::filesystem::path folder(entry->folder);
    if (expected && folder.lexically_normal() != expected->lexically_normal())
        return std::unexpected(not_a_workspace(name + " was removed or made again in the meantime. Hand the work over again."));
    if (is_link(folder)) return std::unexpected(unsafe_workspace(name + "'s folder is a link, not the folder Quenlo made for it"));
    // A .git file alone proves nothing: any checkout, or none, could sit in its place. The check reads
    // Git's own records and runs no git.
    if (auto mine = workspaces::find_worktree_of_workspace(changes::GitTool{}, *entry); !mine) {
        std::string detail = mine.error();
        while (!detail.empty() && detail.back() == '.') detail.pop_back();
        return std::unexpected(unsafe_workspace(name + "'s folder isn't the one Quenlo made for it (" + detail + ")"));
    }
    std::filesystem::path site_folder = folder;
    for (const auto& part : std::filesystem::path(entry->prefix)) {
        if (part.empty() || part == ".") continue;
        site_folder /= part;
        struct stat info {};
        if (::lstat(site_folder.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
            return std::unexpected(unsafe_workspace(name + "'s site folder isn't a plain folder in its checkout"));
    }
    struct stat info {};
    if (::lstat(site_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::unexpected(unsafe_workspace(name + "'s site folder isn't a plain folder in its checkout"));
    return DelegateWorkspace{*entry, folder, site_folder};
}

} // namespace wyvel::chat
