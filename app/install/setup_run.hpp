#pragma once
// The `run_setup` and `run_uninstall` commands: the system's share goes through the root-owned
// helper (pkexec, polkit); the user's browsers' certificate databases are changed as the user.

#include "app/install/setup_files.hpp"
#include "core/base/runtime.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace wyvel::app {

struct ProgramOutput {
    int code = 0;
    std::string output;  // standard output and error together
};

// Runs a program by argument vector with its output captured (at most 1 MiB kept). Blocks.
std::expected<ProgramOutput, std::string> run_captured(const std::vector<std::string>& argv);

// Its value is what set-up changed that the user should know of (none: empty).
asio::awaitable<std::expected<std::string, std::string>> run_elevated_setup();
// Undoes the steps set-up applied, and only those.
asio::awaitable<std::expected<void, std::string>> run_elevated_uninstall(SetupSteps steps);

} // namespace wyvel::app
