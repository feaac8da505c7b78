#include "core/runtimes/project_versions.hpp"

#include "core/base/utf8.hpp"
#include "core/base/text/version_text.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace wyvel::runtimes {

namespace fs = std::filesystem;

namespace {

// Project files are small; anything larger is not one of them.
constexpr std::uintmax_t max_file_bytes = 1024 * 1024;

std::optional<std::string> read_text(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > max_file_bytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string text = bytes.str();
    if (utf8_lossy(text) != text) return std::nullopt;
    return text;
}

std::string_view trim(std::string_view text) { return trim_unicode_space(text); }

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<std::string> read_go_mod_version(const fs::path& folder) {
    auto text = read_text(folder / "go.mod");
    if (!text) return std::nullopt;
    for (auto raw : lines_of(*text)) {
        auto line = trim(raw);
        if (!line.starts_with("go ")) continue;
        auto version = trim(line.substr(3));
        auto dot = version.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        auto major = version.substr(0, dot);
        auto rest = version.substr(dot + 1);
        auto minor = rest.substr(0, rest.find('.'));
        if (!all_digits(major) || !all_digits(minor)) return std::nullopt;
        return std::string(major) + "." + std::string(minor);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> go_minor_number(std::string_view version) {
    if (!version.starts_with("1.") || version.size() < 3) return std::nullopt;
    auto rest = version.substr(2);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (!all_digits(rest)) return std::nullopt;
    std::uint32_t out = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out);
    if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return out;
}

std::optional<std::string> pick_go_version(const std::optional<std::string>& wanted,
                                           const std::optional<std::string>& user_default) {
    if (wanted) {
        if (auto n = go_minor_number(*wanted)) {
            // The oldest offered line at or above the wanted one.
            const std::string wanted_line = "1." + std::to_string(*n);
            std::optional<std::string_view> pick;
            for (auto offered : offered_go_versions) {
                if (compare_versions(wanted_line, offered)) continue;
                if (!pick || compare_versions(*pick, offered)) pick = offered;
            }
            if (pick) return std::string(*pick);
            return std::nullopt;
        }
    }
    return user_default ? *user_default : std::string(default_go_version);
}

std::optional<fs::path> go_install_dir(const fs::path& runtimes_dir, const std::string& version) {
    auto bin = runtimes_dir / "go" / version / "go" / "bin";
    std::error_code ec;
    if (fs::is_regular_file(bin / "go", ec)) return bin;
    if (fs::is_regular_file(bin / "go.exe", ec)) return bin;
    return std::nullopt;
}

std::optional<std::string> parse_ruby_version_text(std::string_view text) {
    text = trim(text);
    while (text.starts_with("ruby-")) text.remove_prefix(5);
    auto dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto major = text.substr(0, dot);
    auto rest = text.substr(dot + 1);
    rest = rest.substr(0, rest.find('.'));
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (!all_digits(major) || digits == 0) return std::nullopt;
    return std::string(major) + "." + std::string(rest.substr(0, digits));
}

std::string_view strip_requirement_operators(std::string_view text) {
    while (!text.empty() && (text.front() == '~' || text.front() == '>' || text.front() == '=' || text.front() == ' '))
        text.remove_prefix(1);
    return text;
}

std::optional<std::string> detect_ruby_version(const fs::path& folder) {
    if (auto text = read_text(folder / ".ruby-version"))
        if (auto version = parse_ruby_version_text(*text)) return version;
    if (auto text = read_text(folder / "Gemfile.lock")) {
        auto lines = lines_of(*text);
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (trim(lines[i]) != "RUBY VERSION") continue;
            auto next = trim(lines[i + 1]);
            while (next.starts_with("ruby ")) next.remove_prefix(5);
            if (auto version = parse_ruby_version_text(next)) return version;
        }
    }
    if (auto text = read_text(folder / "Gemfile")) {
        for (auto raw : lines_of(*text)) {
            auto line = trim(raw);
            if (!line.starts_with("ruby ")) continue;
            auto value = line.substr(5);
            auto quote_or_space = [](char c) { return c == '"' || c == '\'' || c == ' ' || c == '\t'; };
            while (!value.empty() && quote_or_space(value.front())) value.remove_prefix(1);
            while (!value.empty() && quote_or_space(value.back())) value.remove_suffix(1);
            if (auto version = parse_ruby_version_text(strip_requirement_operators(value))) return version;
        }
    }
    if (auto text = read_text(folder / ".tool-versions")) {
        for (auto raw : lines_of(*text)) {
            auto line = trim(raw);
            if (!line.starts_with("ruby ")) continue;
            if (auto version = parse_ruby_version_text(line.substr(5))) return version;
        }
    }
    return std::nullopt;
}

std::string default_ruby_version(const std::optional<std::string>& wanted, const std::optional<std::string>& user_default) {
    if (wanted && std::find(std::begin(offered_ruby_versions), std::end(offered_ruby_versions), *wanted) !=
                      std::end(offered_ruby_versions))
        return *wanted;
    return user_default ? *user_default : std::string(default_ruby);
}

std::optional<std::string> read_python_version_file(const fs::path& folder) {
    auto text = read_text(folder / ".python-version");
    if (!text) return std::nullopt;
    auto trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

} // namespace wyvel::runtimes
