#include "daemon/env_port.hpp"

#include <charconv>
#include <cstdlib>

namespace wyvel::daemon {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return port;
}

std::optional<std::uint16_t> env_port(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return parse_port(value);
}

} // namespace wyvel::daemon
