#include "core/config/php_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace wyvel::config {
namespace {

std::string_view trim_ascii_space(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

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
    if (!is_php_size(settings.upload_max) || trim_ascii_space(settings.upload_max) == "-1")
        return fmt::format("Upload size {} isn't a size like 100M", settings.upload_max);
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
