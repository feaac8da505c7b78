#include "core/scratchpads/runner_errors.hpp"

#include "core/base/utf8.hpp"

#include <charconv>
#include <vector>

namespace wyvel::scratchpads {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        auto nl = text.find('\n', start);
        auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::optional<std::uint32_t> read_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<RunnerError> go_error(const std::vector<std::string_view>& lines, const std::string& pattern) {
    std::optional<std::string> panic;
    for (auto line : lines)
        if (line.starts_with("panic: ")) {
            panic = std::string(line.substr(7));
            break;
        }
    for (auto line : lines) {
        const auto at = line.find(pattern);
        if (at == std::string_view::npos) continue;
        const auto rest = line.substr(at + pattern.size());
        const auto stop = rest.find_first_of(": ");
        const auto code_line = read_u32(rest.substr(0, stop));
        if (panic) return RunnerError{"panic", *panic, code_line};
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        for (int i = 0; i < 2; ++i) {
            const auto colon = rest.find(':', start);
            if (colon == std::string_view::npos) break;
            parts.push_back(rest.substr(start, colon - start));
            start = colon + 1;
        }
        const auto message = parts.size() == 2 ? trim_unicode_space(rest.substr(start)) : trim_unicode_space(rest);
        return RunnerError{"Compile error", std::string(message), code_line};
    }
    if (panic) return RunnerError{"panic", *panic, std::nullopt};
    return std::nullopt;
}

// Where "[eval]:" or, as Node 20 names a module read from standard input, "[eval1]:" ends.
std::size_t after_eval_marker(std::string_view line) {
    for (auto at = line.find("[eval"); at != std::string_view::npos; at = line.find("[eval", at + 1)) {
        auto end = at + 5;
        while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
        if (line.substr(end).starts_with("]:")) return end + 2;
    }
    return std::string_view::npos;
}

std::optional<std::uint32_t> js_code_line(const std::vector<std::string_view>& lines) {
    for (auto line : lines) {
        auto from = after_eval_marker(line);
        if (from == std::string_view::npos) {
            constexpr std::string_view marker = "[stdin]:";
            if (auto at = line.find(marker); at != std::string_view::npos) from = at + marker.size();
        }
        if (from == std::string_view::npos) continue;
        const auto digits = line.substr(from);
        std::size_t n = 0;
        while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
        if (auto value = read_u32(digits.substr(0, n))) return value;
    }
    return std::nullopt;
}

} // namespace

std::optional<RunnerError> parse_runner_output(std::string_view stderr_text,
                                               const std::optional<std::filesystem::path>& go_source) {
    const auto lines = split_lines(stderr_text);
    if (go_source) {
        if (auto found = go_error(lines, go_source->filename().string() + ":")) return found;
    }
    const auto code_line = js_code_line(lines);
    for (auto line : lines) {
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos) continue;
        auto head = line.substr(0, colon);
        while (head.starts_with("Uncaught ")) head.remove_prefix(9);
        const auto cut = head.find_first_of(" [");
        const auto candidate = head.substr(0, cut);
        if ((candidate.size() > 4 && candidate.ends_with("Error")) ||
            (candidate.size() > 8 && candidate.ends_with("Exception")))
            return RunnerError{std::string(candidate), std::string(trim_unicode_space(line.substr(colon + 2))), code_line};
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto text = trim_unicode_space(*it);
        if (!text.empty()) return RunnerError{"Error", std::string(text), code_line};
    }
    return std::nullopt;
}

} // namespace wyvel::scratchpads
