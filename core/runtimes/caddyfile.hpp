#pragma once
// A Caddyfile derived from Octane's stub binds its server to loopback only.

#include <optional>
#include <string>
#include <string_view>

namespace wyvel::runtimes {

// The text with "\n\tdefault_bind 127.0.0.1" after the first global-options placeholder; none
// without a placeholder.
std::optional<std::string> caddyfile_bind_loopback(std::string_view text);

} // namespace wyvel::runtimes
