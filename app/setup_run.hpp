#pragma once
// The `run_setup` and `run_uninstall` commands: the system's share goes through the root-owned
// helper (pkexec, polkit); the user's browsers' certificate databases are changed as the user.

#include "core/base/runtime.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace wyvel::app {

inline constexpr std::string_view ca_nickname = "Quenlo Local CA";

struct ProgramOutput {
    int code = 0;
    std::string output;  // standard output and error together
};

// Runs a program by argument vector with its output captured (at most 1 MiB kept). Blocks.
std::expected<ProgramOutput, std::string> run_captured(const std::vector<std::string>& argv);

// The NSS databases of this user's browsers: ~/.pki/nssdb and every Firefox profile holding a
// cert9.db.
std::vector<std::filesystem::path> nss_databases(const std::filesystem::path& home);

// The last line of a program's output that isn't blank, or `fallback`.
std::string last_line(std::string_view output, std::string_view fallback);

asio::awaitable<std::expected<void, std::string>> run_elevated_setup();
asio::awaitable<std::expected<void, std::string>> run_elevated_uninstall();

} // namespace wyvel::app
