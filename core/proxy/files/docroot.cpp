#include "core/proxy/files/docroot.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"

#include "core/platform/unique_fd.hpp"
#include "core/sites/site.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wyvel::proxy {
namespace {

constexpr std::string_view index_file = "index.html";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code ec;
    auto resolved = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved;
}

// A regular file, following links.
bool is_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool starts_with_folder(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        // A trailing separator gives an empty last component; it matches anything.
        if (f->empty() && std::next(f) == folder.end()) return true;
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// True when `path` surely resolves inside `root`: the kernel resolves it from the opened root and
// refuses any step that leaves it. False says only that this quick look can't tell (a link that
// is absolute or climbs out and back, a missing file, an older kernel): ask the canonical paths.
// Two calls where the canonical paths would take a readlink per component, on every request.
bool surely_within(const fs::path& root, const fs::path& path) {
    const std::string& r = root.native();
    const std::string& p = path.native();
    if (r.empty() || p.size() <= r.size() || !p.starts_with(r)) return false;
    std::string_view rest = std::string_view(p).substr(r.size());
    if (r.back() != '/') {
        if (rest.front() != '/') return false;
        rest.remove_prefix(1);
    }
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) return false;
    const platform::UniqueFd folder(::open(r.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return false;
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string relative(rest);
    const platform::UniqueFd found(
        static_cast<int>(::syscall(SYS_openat2, folder.get(), relative.c_str(), &how, sizeof how)));
    return static_cast<bool>(found);
}

} // namespace

std::string decode_request_path(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            int high = hex_value(path[i + 1]);
            int low = hex_value(path[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        bytes += path[i];
    }
    return utf8_lossy(bytes);
}

std::optional<fs::path> docroot_candidate(const fs::path& docroot, std::string_view request_path) {
    auto text = docroot_candidate_text(docroot, request_path);
    if (!text) return std::nullopt;
    return fs::path(std::move(*text));
}

std::optional<std::string> docroot_candidate_text(const fs::path& docroot, std::string_view request_path) {
    const std::string decoded = decode_request_path(request_path);
    std::string_view rest = decoded;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // Joined as text: each `/=` would split the path into its parts again.
    std::string out = docroot.native();
    while (!rest.empty()) {
        auto cut = rest.find_first_of("/\\");
        std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (part.empty() || part == ".") continue;
        if (part == ".." || (part.starts_with('.') && part != ".well-known")) return std::nullopt;
        if (part.find('\0') != std::string_view::npos) return std::nullopt;
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    }
    return out;
}

bool path_within_root(const fs::path& root, const fs::path& path) {
    if (surely_within(root, path)) return true;
    auto r = resolved(root);
    auto p = resolved(path);
    if (!r || !p) return false;
    if (starts_with_folder(*p, *r)) return true;
    // The page only says the file doesn't exist; the log says why.
    log::warn("wyveld", "file refused: a link leads out of the site",
              {{"file", path.string()}, {"leads_to", p->string()}, {"rule", "files are served only from inside the site's folder"}});
    return false;
}

std::optional<std::string> check_no_links(const fs::path& root, std::string_view relative) {
    // The folder itself can't lead out of itself.
    if (relative.empty() || relative == ".") return std::nullopt;
    const fs::path joined = root / relative;
    if (surely_within(root, joined)) return std::nullopt;
    auto r = resolved(root);
    if (!r) return std::nullopt;
    auto target = resolved(joined);
    if (!target || starts_with_folder(*target, *r)) return std::nullopt;
    std::string shown(relative);
    for (char& c : shown) {
        if (c == '\\') c = '/';
    }
    std::error_code ec;
    const bool is_link = fs::symlink_status(joined, ec).type() == fs::file_type::symlink && !ec;
    return shown + (is_link ? " is a link" : " goes through a link") +
           " to a folder outside the site. Point it at a folder inside the site.";
}

std::optional<std::string> check_docroot_links(const sites::Site& site) {
    if (!sites::served_from_folder(site.kind)) return std::nullopt;
    return check_no_links(site.folder, site.kind.docroot);
}

fs::path document_root(const sites::Site& site) {
    if (site.kind.docroot.empty() || site.kind.docroot == ".") return site.folder;
    return site.folder / site.kind.docroot;
}

std::optional<fs::path> static_index_for_path(const fs::path& folder, const fs::path& docroot,
                                              std::string_view request_path) {
    auto candidate = docroot_candidate(docroot, request_path);
    if (!candidate) return std::nullopt;
    fs::path file = *candidate;
    if (!is_file(file)) {
        file /= index_file;
        if (!is_file(file)) return std::nullopt;
    }
    if (!path_within_root(folder, file)) return std::nullopt;
    return file;
}

std::optional<fs::path> static_fallback_index(std::optional<fs::path> found, const fs::path& docroot,
                                              const sites::Site& site) {
    if (found) return found;
    if (site.kind.variant != sites::KindVariant::Static || !site.kind.build_output) return std::nullopt;
    fs::path index = docroot / index_file;
    if (is_file(index) && path_within_root(site.folder, index)) return index;
    return std::nullopt;
}

} // namespace wyvel::proxy
