#include "core/base/text/branch_names.hpp"

#include "core/base/text/hidden_chars.hpp"
#include "core/base/utf8.hpp"

namespace wyvel {

namespace {

constexpr std::size_t max_branch_chars = 255;

bool refused_char(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    switch (c) {
    case U'~':
    case U'^':
    case U':':
    case U'?':
    case U'*':
    case U'[':
    case U'\\': return true;
    default: return false;
    }
}

} // namespace

bool is_valid_branch_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '-') return false;
    if (name.back() == '.' || name.back() == '/' || name.ends_with(".lock")) return false;
    if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos ||
        name.find("//") != std::string_view::npos)
        return false;
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < name.size();) {
        if (unicode_space_at(name, pos) > 0) return false;
        if (refused_char(next_scalar(name, pos))) return false;
        if (++chars > max_branch_chars) return false;
    }
    return !has_hidden_char(name);
}

std::vector<std::string> branch_names_from_refs(std::string_view listing) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        std::string_view line =
            listing.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? listing.size() : end + 1;
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t nul = line.find('\0');
        if (nul == std::string_view::npos) continue;
        const std::string_view full = line.substr(0, nul);
        const std::string_view short_name = line.substr(nul + 1);
        if (full.starts_with("refs/remotes/") && full.ends_with("/HEAD")) continue;
        if (is_valid_branch_name(short_name)) names.emplace_back(short_name);
    }
    return names;
}

std::vector<std::string> remote_branch_names(const std::vector<std::string>& refs) {
    std::vector<std::string> names;
    names.reserve(refs.size());
    for (std::string_view ref : refs) {
        while (ref.starts_with("refs/remotes/")) ref.remove_prefix(13);
        names.emplace_back(ref);
    }
    return names;
}

} // namespace wyvel
