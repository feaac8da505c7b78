#include "core/base/text/host_names.hpp"

#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <system_error>
#include <vector>

namespace wyvel {

namespace {

bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Decodes one code point of valid UTF-8 (utf8_lossy has replaced anything else).
char32_t next_code_point(std::string_view text, std::size_t& i) {
    auto b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : static_cast<char32_t>(b & (0x3F >> extra));
    for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < text.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
    i += static_cast<std::size_t>(extra) + 1;
    return c;
}

// The lower-case form of one character, as far as the label can use it: ASCII letters and digits,
// and the two non-ASCII characters whose lower case begins with an ASCII letter.
std::u32string lower(char32_t c) {
    if (c >= 'A' && c <= 'Z') return std::u32string(1, c - 'A' + 'a');
    if (c == 0x212A) return U"k";           // KELVIN SIGN
    if (c == 0x0130) return U"i\u0307";     // LATIN CAPITAL LETTER I WITH DOT ABOVE
    return std::u32string(1, c);
}

} // namespace

std::string host_label_from_name(std::string_view raw) {
    std::string text = utf8_lossy(raw);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        for (char32_t c : lower(next_code_point(text, i))) {
            if (is_ascii_alnum(c)) {
                out.push_back(static_cast<char>(c));
            } else if (out.empty() || out.back() != '-') {
                out.push_back('-');
            }
        }
    }
    std::size_t start = out.find_first_not_of('-');
    if (start == std::string::npos) return {};
    std::size_t end = out.find_last_not_of('-');
    return out.substr(start, end - start + 1);
}

bool usable_label(std::string_view label) { return !label.empty() && label.size() <= 63; }

Result<std::string> check_site_name(std::string_view text, std::string_view tld) {
    std::string_view typed = trim_unicode_space(text);
    while (!typed.empty() && typed.back() == '.') typed.remove_suffix(1);
    if (typed.empty()) return fail(fmt::format("Type a name, like shop for shop.{}.", tld));
    std::string_view rest = typed;
    if (rest.size() > tld.size() && rest[rest.size() - tld.size() - 1] == '.') {
        std::string_view ending = rest.substr(rest.size() - tld.size());
        bool same = true;
        for (std::size_t k = 0; k < tld.size(); ++k) {
            auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            if (fold(ending[k]) != fold(tld[k])) same = false;
        }
        if (same) rest.remove_suffix(tld.size() + 1);
    }
    if (rest.size() > 3 && rest.starts_with("www.")) rest.remove_prefix(4);
    std::string label = host_label_from_name(rest);
    if (!usable_label(label))
        return fail(fmt::format("{} can't be an address. Use letters, numbers and dashes.", typed));
    return label;
}

Result<std::string> docroot_inside_site(std::string_view text) {
    std::string slashed(trim_unicode_space(text));
    for (char& c : slashed)
        if (c == '\\') c = '/';
    if (slashed.empty()) return std::string{};
    auto refuse = [] { return fail("Use a folder inside the project, like public."); };
    if (slashed.front() == '/') return refuse();
    std::vector<std::string_view> parts;
    std::string_view rest = slashed;
    while (true) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (part == "..") return refuse();
        // A NUL would cut the path short wherever it reaches the system.
        if (part.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) return refuse();
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (parts.empty()) return std::string(".");
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out.push_back('/');
        out.append(part);
    }
    return out;
}

std::optional<std::string> label_for_entry_name(std::string_view name) {
    if (name.size() > 3 && name.starts_with("www.")) name.remove_prefix(4);
    std::string label = host_label_from_name(name);
    if (!usable_label(label)) return std::nullopt;
    return label;
}

std::optional<std::pair<std::string, std::filesystem::path>> parked_entry_site(const std::filesystem::path& entry) {
    std::string name = utf8_lossy(entry.filename().native());
    if (name.starts_with(".")) return std::nullopt;
    auto label = label_for_entry_name(name);
    if (!label) return std::nullopt;
    return std::pair{std::move(*label), entry};
}

namespace {

// The path's components as the comparison sees them: a trailing separator makes no empty one, and
// a "." after the first names no other folder. ".." stays, since nothing is resolved.
std::vector<std::string> path_components(const std::filesystem::path& p) {
    std::vector<std::string> out;
    bool first = true;
    for (auto it = p.begin(); it != p.end(); ++it, first = false) {
        const auto& part = it->native();
        if (part.empty() || (part == "." && !first)) continue;
        out.push_back(part);
    }
    return out;
}

} // namespace

bool path_eq_b(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native() || same_path_text(a, b);
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (path_eq_b(a, b)) return true;
    std::error_code a_ec;
    std::error_code b_ec;
    auto real_a = std::filesystem::canonical(a, a_ec);
    auto real_b = std::filesystem::canonical(b, b_ec);
    return !a_ec && !b_ec && real_a == real_b;
}

bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b) {
    return path_components(a) == path_components(b);
}

} // namespace wyvel
