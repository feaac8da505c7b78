#pragma once
// The CLI reference page that `wyvel docs` prints.

#include "cli/args/command.hpp"

#include <string>

namespace wyvel::cli {

std::string cli_reference(const args::Command& root);

} // namespace wyvel::cli
