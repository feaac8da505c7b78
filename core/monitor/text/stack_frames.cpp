#include "core/monitor/text/stack_frames.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace wyvel::monitor {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// "+" and decimal digits only; anything else, or a value past 32 bits, is 0.
std::uint32_t line_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc{} && end == text.data() + text.size() ? n : 0;
}

std::optional<Frame> python_frame(std::string_view trimmed) {
    constexpr std::string_view head = "File \"";
    constexpr std::string_view marker = "\", line ";
    if (trimmed.size() <= 5 || !trimmed.starts_with(head)) return std::nullopt;
    const auto rest = trimmed.substr(head.size());
    const auto at = rest.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    Frame f;
    f.file = std::string(rest.substr(0, at));
    const auto after = rest.substr(at + marker.size());
    const auto in = after.find(", in ");
    f.line = line_number(trim(after.substr(0, in)));
    if (in != std::string_view::npos) f.function = std::string(trim(after.substr(in + 5)));
    return f;
}

// A JavaScript or Java line; `decided` is set when the line was of that form, frame or not.
std::optional<Frame> script_frame(std::string_view trimmed, bool& decided) {
    if (trimmed.size() < 3 || !trimmed.starts_with("at ")) return std::nullopt;
    decided = true;
    const auto rest = trimmed.substr(3);
    std::string_view function, location = rest;
    bool parenthesis = true;
    if (auto open = rest.rfind(" ("); open != std::string_view::npos) {
        function = rest.substr(0, open);
        location = rest.substr(open + 2);
    } else if (auto bare = rest.find('('); bare != std::string_view::npos) {
        function = rest.substr(0, bare);
        location = rest.substr(bare + 1);
    } else {
        parenthesis = false;
    }
    if (parenthesis) {
        while (!location.empty() && location.back() == ')') location.remove_suffix(1);
    }
    const auto last = location.rfind(':');
    if (last == std::string_view::npos) return std::nullopt;
    const auto before = location.substr(0, last);
    const auto second = before.rfind(':');
    Frame f;
    if (second == std::string_view::npos) {
        f.file = std::string(before);
        f.line = line_number(location.substr(last + 1));
    } else {
        f.file = std::string(before.substr(0, second));
        f.line = line_number(before.substr(second + 1));
    }
    f.function = std::string(trim(function));
    return f;
}

std::optional<Frame> go_frame(std::string_view line, std::string_view previous, bool first) {
    if (line.empty() || line.front() != '\t') return std::nullopt;
    const auto trimmed = trim(line);
    const auto colon = trimmed.rfind(':');
    if (colon == std::string_view::npos || colon < 3 || trimmed.substr(colon - 3, 3) != ".go") return std::nullopt;
    Frame f;
    f.file = std::string(trimmed.substr(0, colon));
    auto after = trimmed.substr(colon + 1);
    while (!after.empty() && is_blank(after.front())) after.remove_prefix(1);
    const auto word_end = std::find_if(after.begin(), after.end(), is_blank);
    f.line = line_number(after.substr(0, static_cast<std::size_t>(word_end - after.begin())));
    if (!first) {
        const auto caller = trim(previous);
        f.function = std::string(caller.substr(0, caller.find('(')));
    }
    return f;
}

} // namespace

bool is_library_path(std::string_view path) {
    std::string copy(path);
    std::replace(copy.begin(), copy.end(), '\\', '/');
    for (std::string_view part : {"/vendor/", "/node_modules/", "/site-packages/", "/dist-packages/", "/gems/",
                                  "/.bundle/", "<internal:", "node:"}) {
        if (copy.find(part) != std::string::npos) return true;
    }
    return false;
}

void mark_app_frames(std::vector<Frame>& frames) {
    if (frames.size() > stack_frame_limit) frames.resize(stack_frame_limit);
    for (auto& f : frames) {
        const std::string_view file = f.file;
        f.in_app = !(is_library_path(file) || file.find("/go/src/") != std::string_view::npos ||
                     file.find("/pkg/mod/") != std::string_view::npos || file.starts_with("node:") ||
                     file.find("/lib/python") != std::string_view::npos);
    }
}

std::vector<Frame> parse_stack_trace(std::string_view text) {
    std::vector<Frame> frames;
    std::string_view previous;
    bool first = true;
    std::size_t start = 0;
    while (start <= text.size() && frames.size() < stack_frame_limit) {
        const auto end = std::min(text.find('\n', start), text.size());
        const auto line = text.substr(start, end - start);
        const auto trimmed = trim(line);
        bool decided = false;
        std::optional<Frame> frame = python_frame(trimmed);
        if (!frame) frame = script_frame(trimmed, decided);
        if (!frame && !decided) frame = go_frame(line, previous, first);
        if (frame) frames.push_back(std::move(*frame));
        previous = line;
        first = false;
        if (end == text.size()) break;
        start = end + 1;
    }
    mark_app_frames(frames);
    return frames;
}

} // namespace wyvel::monitor
