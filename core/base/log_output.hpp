#pragma once
// Where log lines go, for programs whose standard output is not theirs to write: the helpers the
// desktop app reads over a pipe.

#include <string_view>

namespace wyvel::log {

// As `init`, with the lines on standard error.
void init_on_standard_error(std::string_view fallback);

} // namespace wyvel::log
