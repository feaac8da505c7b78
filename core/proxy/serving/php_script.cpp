#include "core/proxy/serving/php_script.hpp"

#include <vector>

#include <sys/stat.h>

namespace wyvel::proxy {
namespace {

enum class Entry { none, file, folder };

Entry entry_at(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Entry::none;
    if (S_ISREG(st.st_mode)) return Entry::file;
    if (S_ISDIR(st.st_mode)) return Entry::folder;
    return Entry::none;
}

// Joins a decoded path: docroot_candidate decodes, so the '%' of a decoded path is escaped first.
std::optional<fs::path> join_decoded(const fs::path& root, std::string_view decoded) {
    std::string escaped;
    escaped.reserve(decoded.size());
    for (char c : decoded) {
        if (c == '%') escaped += "%25";
        else escaped += c;
    }
    return docroot_candidate(root, escaped);
}

// What follows the script, with "." and ".." resolved as a URL path would be (RFC 3986 §5.2.4),
// never above its own start: a script that joins PATH_INFO onto a folder stays in it.
std::string without_dot_segments(std::string_view path) {
    std::vector<std::string_view> kept;
    bool ends_in_folder = false;
    std::string_view rest = path;
    while (rest.starts_with('/')) {
        rest.remove_prefix(1);
        const auto cut = rest.find('/');
        const std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
        ends_in_folder = part == "." || part == "..";
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (part != ".") {
            kept.push_back(part);
        }
    }
    std::string out;
    for (auto part : kept) {
        out += '/';
        out += part;
    }
    if (ends_in_folder || (kept.empty() && !path.empty())) out += '/';
    return out;
}

PhpScript index_fallback(const fs::path& docroot, std::string_view index_script) {
    return {docroot / index_script, "/" + std::string(index_script), {}, std::nullopt, false};
}

} // namespace

ScriptResolution php_script_for_path(const fs::path& docroot, std::string_view index_script,
                                     std::string_view raw_path) {
    const std::string decoded = decode_request_path(raw_path);
    if (auto split = decoded.find(".php/"); split != std::string::npos) {
        const std::string script = decoded.substr(0, split + 4);
        if (auto joined = join_decoded(docroot, script); joined && entry_at(*joined) == Entry::file)
            return PhpScript{*joined, script, without_dot_segments(decoded.substr(split + 4)), std::nullopt, true};
    }
    auto joined = join_decoded(docroot, decoded);
    if (!joined) return index_fallback(docroot, index_script);
    switch (entry_at(*joined)) {
    case Entry::file:
        if (joined->extension() == ".php") return PhpScript{*joined, decoded, {}, std::nullopt, true};
        return StaticFile{*joined};
    case Entry::folder: {
        if (entry_at(*joined / "index.php") == Entry::file) {
            std::string_view name = decoded;
            while (name.ends_with('/')) name.remove_suffix(1);
            return PhpScript{*joined / "index.php", std::string(name) + "/index.php", {}, std::nullopt, true};
        }
        if (entry_at(*joined / "index.html") == Entry::file) return StaticFile{*joined / "index.html"};
        break;
    }
    case Entry::none: break;
    }
    return index_fallback(docroot, index_script);
}

ScriptResolution magento_rewrite(std::string_view framework, const fs::path& docroot, std::string_view index_script,
                                 std::string_view raw_path) {
    if (framework != "Magento") return php_script_for_path(docroot, index_script, raw_path);
    if (raw_path.starts_with("/static/")) {
        std::string_view rest = raw_path.substr(8);
        if (rest.size() >= 7 && rest.starts_with("version") && rest != "version") {
            std::size_t digits = 7;
            while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
            if (digits > 7 && digits < rest.size() && rest[digits] == '/') rest = rest.substr(digits + 1);
        }
        const std::string normal = "/static/" + std::string(rest);
        auto joined = docroot_candidate(docroot, normal);
        if (!joined) return php_script_for_path(docroot, index_script, raw_path);
        if (entry_at(*joined) == Entry::file) return php_script_for_path(docroot, index_script, normal);
        return PhpScript{docroot / "static.php", "/static.php", {}, "resource=" + std::string(rest), false};
    }
    if (raw_path.starts_with("/media/")) {
        auto joined = docroot_candidate(docroot, raw_path);
        if (!joined || entry_at(*joined) == Entry::file) return php_script_for_path(docroot, index_script, raw_path);
        return PhpScript{docroot / "get.php", "/get.php", {}, std::nullopt, false};
    }
    return php_script_for_path(docroot, index_script, raw_path);
}

} // namespace wyvel::proxy
