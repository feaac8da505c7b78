#pragma once
// The diagnostic commands: one line of JSON on standard output, or one sentence on standard error.

#include <string>
#include <vector>

namespace wyvel::voice {

// The process's exit code for `args` (the arguments after the program's path, at least one).
int run_diagnostic(const std::vector<std::string>& args);

} // namespace wyvel::voice
