#include "core/runtimes/caddyfile.hpp"

namespace wyvel::runtimes {

std::optional<std::string> caddyfile_bind_loopback(std::string_view text) {
    constexpr std::string_view placeholder = "{$CADDY_GLOBAL_OPTIONS}";
    const auto at = text.find(placeholder);
    if (at == std::string_view::npos) return std::nullopt;
    const auto end = at + placeholder.size();
    std::string out(text.substr(0, end));
    out += "\n\tdefault_bind 127.0.0.1";
    out += text.substr(end);
    return out;
}

} // namespace wyvel::runtimes
