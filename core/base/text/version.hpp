#pragma once

#include <string_view>

namespace wyvel {

// The release version; the desktop app replaces a daemon whose version differs from its own.
std::string_view version();

} // namespace wyvel
