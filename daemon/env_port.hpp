#pragma once
// Port overrides from the environment (WYVEL_HTTP_PORT and the like).

#include <cstdint>
#include <optional>
#include <string_view>

namespace wyvel::daemon {

// The whole text as an unsigned 16-bit decimal number, one leading '+' allowed; none otherwise.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The variable's port when it is set and parses; none otherwise, without a message.
std::optional<std::uint16_t> env_port(const char* name);

} // namespace wyvel::daemon
