#include "core/engine/env_periods.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace wyvel::engine {

std::optional<std::chrono::milliseconds> env_ms(const char* name) {
    const char* text = std::getenv(name);
    if (!text) return std::nullopt;
    std::uint32_t ms = 0;
    const std::string_view value(text);
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec != std::errc{} || end != value.data() + value.size() || ms == 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

} // namespace wyvel::engine
