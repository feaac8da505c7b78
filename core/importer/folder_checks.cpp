#include "core/importer/folder_checks.hpp"

#include "core/importer/tool_setup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include <sys/stat.h>

namespace wyvel::importer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t most_ancestors = 128;
constexpr std::string_view unsure_reason =
    "Quenlo couldn't tell whether it holds another tool's settings, so import leaves it out";

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string cant_look_reason(std::error_code error) {
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return "Quenlo isn't allowed to look inside it, so import can't tell whether it holds another tool's settings "
               "and leaves it out";
    return fmt::format("Quenlo couldn't look at it ({})", error.message());
}

bool is_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& of) {
    return prefix.size() <= of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

} // namespace

std::optional<std::string> folder_identity(const fs::path& folder) {
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return fmt::format("{}:{}", static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
}

std::optional<FolderIdentities> folder_identities(const fs::path& folder) {
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return FolderIdentities{{}, cant_look_reason(std::error_code(errno, std::generic_category()))};
    }
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    std::error_code ec;
    auto at = fs::canonical(folder, ec);
    if (ec) return FolderIdentities{{}, cant_look_reason(ec)};
    FolderIdentities out;
    while (true) {
        if (out.ids.size() == most_ancestors) {
            out.reason = std::string(unsure_reason);
            return out;
        }
        auto id = folder_identity(at);
        if (!id) {
            struct stat look{};
            if (::stat(at.c_str(), &look) != 0)
                out.reason = cant_look_reason(std::error_code(errno, std::generic_category()));
            else
                out.reason = std::string(unsure_reason);
            return out;
        }
        out.ids.push_back(std::move(*id));
        if (!at.has_relative_path()) break;
        at = at.parent_path();
    }
    return out;
}

fs::path normalize_path_lexically(const fs::path& path) {
    std::vector<std::string> names;
    for (const auto& part : path.relative_path()) {
        const auto text = part.string();
        if (text.empty() || text == ".") continue;
        if (text == "..") {
            if (!names.empty()) names.pop_back();
            continue;
        }
        names.push_back(text);
    }
    fs::path out = path.root_path();
    for (const auto& name : names) out /= name;
    return out;
}

std::vector<std::string> path_components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path.relative_path()) {
        if (!part.empty()) out.push_back(part.string());
    }
    return out;
}

bool same_path(const fs::path& a, const fs::path& b) {
    return a.has_root_directory() == b.has_root_directory() &&
           path_components(normalize_path_lexically(a)) == path_components(normalize_path_lexically(b));
}

bool same_folder(const fs::path& a, const fs::path& b) {
    auto first = folder_identity(a);
    auto second = first ? folder_identity(b) : std::nullopt;
    if (first && second) return *first == *second;
    return same_path(a, b);
}

bool is_tool_folder_mark(std::string_view first, std::string_view second) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> marks{{
        {"Application Support", "Herd"},
        {".config", "herd"},
        {".config", "valet"},
        {".config", "Flock"},
        {"Application Support", "Flock"},
        {"Roaming", "Flock"},
    }};
    const auto a = ascii_lower(first);
    const auto b = ascii_lower(second);
    return std::any_of(marks.begin(), marks.end(),
                       [&](const auto& mark) { return ascii_lower(mark.first) == a && ascii_lower(mark.second) == b; });
}

FolderVerdict classify_folder(const ToolsContext& context, const fs::path& folder) {
    enum class PathVerdict { inside, holds, clear };
    const auto c = path_components(normalize_path_lexically(folder));
    std::vector<std::vector<std::string>> tools;
    for (const auto& f : context.folders) tools.push_back(path_components(normalize_path_lexically(f)));

    PathVerdict by_path = PathVerdict::clear;
    if (std::any_of(tools.begin(), tools.end(), [&](const auto& t) { return is_prefix(t, c); })) {
        by_path = PathVerdict::inside;
    } else {
        bool marked = false;
        for (std::size_t i = 0; c.size() >= 2 && i + 1 < c.size(); ++i) {
            if (is_tool_folder_mark(c[i], c[i + 1])) {
                marked = true;
                break;
            }
        }
        if (marked) {
            by_path = PathVerdict::inside;
        } else if (!tools.empty() &&
                   std::any_of(tools.begin(), tools.end(), [&](const auto& t) { return t.size() > c.size() && is_prefix(c, t); })) {
            by_path = PathVerdict::holds;
        }
    }

    enum class IdVerdict { none, inside, holds, clear, cant_tell };
    IdVerdict by_id = IdVerdict::none;
    std::string reason;
    if (auto ids = folder_identities(folder)) {
        const bool inside = std::any_of(ids->ids.begin(), ids->ids.end(),
                                        [&](const std::string& id) { return context.folder_ids.contains(id); });
        if (inside) {
            by_id = IdVerdict::inside;
        } else if (ids->reason) {
            by_id = IdVerdict::cant_tell;
            reason = *ids->reason;
        } else if (!ids->ids.empty() && context.ancestor_ids.contains(ids->ids.front())) {
            by_id = IdVerdict::holds;
        } else {
            by_id = IdVerdict::clear;
        }
    }

    if (by_id == IdVerdict::inside || by_path == PathVerdict::inside) return {Verdict::inside_tool_folder, {}};
    if (by_id == IdVerdict::holds || by_path == PathVerdict::holds) return {Verdict::holds_tool_folder, {}};
    if (by_id == IdVerdict::cant_tell) return {Verdict::cant_tell, std::move(reason)};
    return {Verdict::clear, {}};
}

ToolsContext build_tools_context(const ImportRoots& roots, const fs::path& folder) {
    ToolsContext context;
    for (auto source : {Source::herd, Source::valet, Source::flock}) {
        if (auto f = tool_settings_folder(source, roots)) context.folders.push_back(*f);
    }
    if (std::none_of(context.folders.begin(), context.folders.end(),
                     [&](const fs::path& f) { return path_components(f) == path_components(folder); }))
        context.folders.push_back(folder);
    for (const auto& f : context.folders) {
        auto ids = folder_identities(f);
        if (!ids || ids->ids.empty()) continue;
        context.folder_ids.insert(ids->ids.front());
        for (std::size_t i = 1; i < ids->ids.size(); ++i) context.ancestor_ids.insert(ids->ids[i]);
    }
    // The written path's ancestors too: a tool folder that doesn't exist yet still has parents.
    for (const auto& f : context.folders) {
        struct stat st{};
        if (::lstat(f.c_str(), &st) != 0) continue;
        std::vector<fs::path> forms{normalize_path_lexically(f)};
        std::error_code ec;
        if (auto real = fs::canonical(f, ec); !ec) forms.push_back(real);
        for (const auto& form : forms) {
            auto at = form;
            while (at.has_relative_path()) {
                at = at.parent_path();
                if (auto id = folder_identity(at)) context.ancestor_ids.insert(std::move(*id));
            }
        }
    }
    return context;
}

} // namespace wyvel::importer
