#include "core/importer/other_tool_files.hpp"

#include "core/base/utf8.hpp"
#include "core/importer/folder_checks.hpp"
#include "core/project/file/plain_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include <sys/stat.h>

namespace wyvel::importer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view outside_reason = "it's outside the folder Quenlo is importing from";
constexpr std::string_view device_reason = "its name could stand for a different file on Windows";
constexpr std::string_view secret_reason = "Quenlo doesn't read keys, service data or .env files";
constexpr std::string_view not_regular_reason = "it isn't a regular file";
constexpr std::string_view too_large_reason = "too large to read (over 64 KB)";

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_service_data_folder(std::string_view name) {
    const auto lower = ascii_lower(name);
    return lower == "ca" || lower == "certs" || lower == "services";
}

Unread refusal(const fs::path& path, std::string_view reason) { return {path.string(), std::string(reason)}; }

// The names below the root, or the refusal: whole components, no "..", no root.
std::expected<std::vector<std::string>, Unread> names_below(const fs::path& root, const fs::path& path) {
    const auto root_parts = path_components(root);
    std::vector<std::string> parts;
    bool rooted = path.has_root_directory();
    if (rooted != root.has_root_directory()) return std::unexpected(refusal(path, outside_reason));
    for (const auto& part : path.relative_path()) {
        if (!part.empty()) parts.push_back(part.string());
    }
    if (parts.size() < root_parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
        return std::unexpected(refusal(path, outside_reason));
    std::vector<std::string> names;
    for (auto it = parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()); it != parts.end(); ++it) {
        if (*it == ".") continue;
        if (*it == "..") return std::unexpected(refusal(path, outside_reason));
        names.push_back(*it);
    }
    if (names.empty()) return std::unexpected(refusal(path, outside_reason));
    return names;
}

// No folder from root/first down to the last of `names` (all of them when `with_last`) is a link.
std::optional<Unread> check_links_on_the_way(const fs::path& root, const std::vector<std::string>& names,
                                             std::size_t count, const fs::path& asked) {
    fs::path at = root;
    for (std::size_t i = 0; i < count; ++i) {
        at /= names[i];
        struct stat st{};
        if (::lstat(at.c_str(), &st) != 0) return reason_from_error(asked, std::error_code(errno, std::generic_category()));
        if (S_ISLNK(st.st_mode)) return refusal(asked, link_reason);
    }
    return std::nullopt;
}

} // namespace

Unread reason_from_error(const fs::path& path, std::error_code error) {
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        return refusal(path, "it isn't there");
    return {path.string(), error.message()};
}

bool is_device_like_name(std::string_view name) {
    const auto dot = name.find('.');
    const auto stem = ascii_lower(name.substr(0, dot));
    for (std::string_view device : {"aux", "con", "nul", "prn", "conin$", "conout$"}) {
        if (stem == device) return true;
    }
    if ((stem.size() == 4 || stem.size() == 5) && (stem.starts_with("com") || stem.starts_with("lpt"))) {
        const auto last = std::string_view(stem).substr(3);
        const bool digit = last.size() == 1 && last[0] >= '0' && last[0] <= '9';
        const bool superscript = last == "\u00b9" || last == "\u00b2" || last == "\u00b3";
        if (digit || superscript) return true;
    }
    if (name.ends_with(' ') || name.ends_with('.')) return true;
    if (name.find(':') != std::string_view::npos) return true;
    if (name.size() > 1) {
        for (std::size_t i = 0; i + 1 < name.size(); ++i) {
            if (name[i] == '~' && name[i + 1] >= '0' && name[i + 1] <= '9') return true;
        }
    }
    return false;
}

bool is_secret_file_name(std::string_view name) {
    const auto lower = ascii_lower(name);
    if (lower.starts_with(".env")) return true;
    if (lower.size() <= 3) return false;
    for (std::string_view end : {".key", "-key.pem", ".csr", ".sqlite"}) {
        if (lower.ends_with(end)) return true;
    }
    return false;
}

std::expected<std::string, Unread> read_other_tool_file(const fs::path& root, const fs::path& file) {
    auto names = names_below(root, file);
    if (!names) return std::unexpected(std::move(names.error()));
    for (const auto& name : *names) {
        if (is_device_like_name(name)) return std::unexpected(refusal(file, device_reason));
    }
    if (is_secret_file_name(names->back())) return std::unexpected(refusal(file, secret_reason));
    for (std::size_t i = 0; i + 1 < names->size(); ++i) {
        if (is_service_data_folder((*names)[i])) return std::unexpected(refusal(file, secret_reason));
    }
    // Below another tool's own folder, its service data is refused wherever the root lies.
    std::vector<std::string> all;
    for (const auto& part : file) {
        if (!part.empty() && part != "/") all.push_back(part.string());
    }
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        if (!is_tool_folder_mark(all[i], all[i + 1])) continue;
        for (std::size_t j = i + 2; j + 1 < all.size(); ++j) {
            if (is_service_data_folder(all[j])) return std::unexpected(refusal(file, secret_reason));
        }
        break;
    }
    if (auto refused = check_links_on_the_way(root, *names, names->size() - 1, file)) return std::unexpected(*refused);
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0)
        return std::unexpected(reason_from_error(file, std::error_code(errno, std::generic_category())));
    if (S_ISLNK(st.st_mode)) return std::unexpected(refusal(file, link_reason));
    if (!S_ISREG(st.st_mode)) return std::unexpected(refusal(file, not_regular_reason));
    if (static_cast<std::uint64_t>(st.st_size) > other_tool_file_limit) return std::unexpected(refusal(file, too_large_reason));
    auto opened = project::open_plain_file(file);
    if (!opened) {
        if (opened.error().failure == project::OpenFailure::link) return std::unexpected(refusal(file, link_reason));
        return std::unexpected(reason_from_error(file, opened.error().code));
    }
    struct stat open_st{};
    if (::fstat(opened->get(), &open_st) != 0 || !S_ISREG(open_st.st_mode))
        return std::unexpected(refusal(file, not_regular_reason));
    auto bytes = project::read_bounded(opened->get(), other_tool_file_limit + 1);
    if (!bytes) return std::unexpected(Unread{file.string(), bytes.error().message()});
    if (bytes->size() > other_tool_file_limit) return std::unexpected(refusal(file, too_large_reason));
    return utf8_lossy(*bytes);
}

std::optional<Unread> check_inside_without_links(const fs::path& root, const fs::path& folder) {
    auto names = names_below(root, folder);
    if (!names) return names.error();
    return check_links_on_the_way(root, *names, names->size(), folder);
}

std::optional<std::vector<FolderEntry>> list_folder_entries(const fs::path& root, const fs::path& folder,
                                                            ToolSetup& setup) {
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
    if (auto refused = check_inside_without_links(root, folder)) {
        setup.unread.push_back(std::move(*refused));
        return std::nullopt;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        setup.unread.push_back(reason_from_error(folder, ec));
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    std::optional<std::error_code> first_error;
    // Bounded: a settings folder with more entries than this is not one a tool wrote.
    constexpr std::size_t most_entries = 10'000;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            first_error = ec;
            break;
        }
        auto name = utf8_lossy(it->path().filename().string());
        if (name.starts_with('.')) continue;
        if (entries.size() == most_entries) break;
        entries.push_back({std::move(name), it->path()});
    }
    if (first_error) setup.unread.push_back(reason_from_error(folder, *first_error));
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return a.name != b.name ? a.name < b.name : a.path < b.path;
    });
    return entries;
}

} // namespace wyvel::importer
