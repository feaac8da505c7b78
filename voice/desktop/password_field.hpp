#pragma once
// Whether the keyboard focus is in a password field, as the desktop's accessibility bus tells it.

#include <cstdint>
#include <optional>

namespace wyvel::voice {

// False when there is no accessibility bus or it doesn't answer in time.
bool is_password_field(std::optional<std::uint32_t> foreground_process);

} // namespace wyvel::voice
