#pragma once

#include <string>
#include <string_view>

namespace wyvel {

// Valid UTF-8 passes unchanged; each ill-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace wyvel
