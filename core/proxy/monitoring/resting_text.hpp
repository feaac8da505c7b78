#pragma once
// Text a live record keeps while it rests: deflated, as most of a record's weight is its bodies
// and the screens read them only when one is opened.

#include <optional>
#include <string>
#include <string_view>

namespace wyvel::proxy {

// None when deflating wouldn't make it smaller.
std::optional<std::string> pack_text(std::string_view text);
// None when `packed` isn't what pack_text made.
std::optional<std::string> unpack_text(std::string_view packed);

} // namespace wyvel::proxy
