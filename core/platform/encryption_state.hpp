#pragma once
// What a disk-encryption probe printed, as an answer: encrypted, not encrypted or unknown.

#include <optional>
#include <string_view>

namespace wyvel::platform {

// The protection figure of the system drive, one unsigned number alone on the output: 1, 3 and
// 5 are encrypted, 0, 2 and 6 are not, and 4, anything larger or anything else is unknown.
std::optional<bool> is_encryption_state_line(std::string_view output);

} // namespace wyvel::platform
