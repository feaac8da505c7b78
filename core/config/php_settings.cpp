#include "core/config/php_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace wyvel::config {
namespace {

std::string_view trim_ascii_space(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The bytes a size stands for, when they fit in PHP's signed 64-bit count; "-1" is not a count.
std::optional<std::int64_t> size_bytes(std::string_view size) {
    size = trim_ascii_space(size);
    std::int64_t bytes = 0;
    std::size_t at = 0;
    for (; at < size.size() && size[at] >= '0' && size[at] <= '9'; ++at) {
        const int digit = size[at] - '0';
        if (bytes > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        bytes = bytes * 10 + digit;
    }
    int shifts = 0;
    if (at < size.size()) shifts = std::string_view("KkMmGg").find(size[at]) / 2 + 1;
    for (int i = 0; i < shifts; ++i) {
        if (bytes > std::numeric_limits<std::int64_t>::max() / 1024) return std::nullopt;
        bytes *= 1024;
    }
    return bytes;
}

// PHP refuses, with a warning at every start, a memory limit below what it holds while starting.
constexpr std::int64_t smallest_memory_limit = 2 * 1024 * 1024;

} // namespace

bool is_php_size(std::string_view text) {
    text = trim_ascii_space(text);
    if (text == "-1") return true;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return false;
    const auto suffix = text.substr(digits);
    // PHP reads one suffix letter and drops what follows it, so "2KMg" would silently mean 2K.
    return suffix.empty() || (suffix.size() == 1 && std::string_view("KkMmGg").find(suffix[0]) != std::string_view::npos);
}

std::optional<std::string> check_php_settings(const PhpSettings& settings) {
    if (!is_php_size(settings.memory_limit))
        return fmt::format("Memory limit {} isn't a size like 512M", settings.memory_limit);
    if (trim_ascii_space(settings.memory_limit) != "-1") {
        const auto bytes = size_bytes(settings.memory_limit);
        if (!bytes)
            return fmt::format("Memory limit {} is more than PHP can count: give a size like 512M, or -1 for no limit.",
                               settings.memory_limit);
        if (*bytes < smallest_memory_limit)
            return fmt::format("Memory limit {} is too small for PHP to start: give 2M or more, or -1 for no limit.",
                               settings.memory_limit);
    }
    if (!is_php_size(settings.upload_max) || trim_ascii_space(settings.upload_max) == "-1")
        return fmt::format("Upload size {} isn't a size like 100M", settings.upload_max);
    if (!size_bytes(settings.upload_max))
        return fmt::format("Upload size {} is more than PHP can count: give a size like 100M.", settings.upload_max);
    return std::nullopt;
}

std::optional<std::string> check_xdebug_settings(const XdebugSettings& settings) {
    static constexpr std::array<std::string_view, 6> modes = {"off", "debug", "trace", "develop", "profile", "coverage"};
    for (const auto& mode : settings.modes) {
        if (std::ranges::find(modes, mode) == modes.end()) return fmt::format("{} isn't an Xdebug mode", mode);
    }
    if (settings.port < 1024) return "Choose a port from 1024 up";
    return std::nullopt;
}

} // namespace wyvel::config
