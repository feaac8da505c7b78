#pragma once
// The `php`, `composer`, `sendmail` and `wyvel` scripts in the data folder's bin, each running the
// command-line client that ships beside the daemon.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::daemon {

// The client beside the running daemon's program, when it is there.
std::optional<std::filesystem::path> cli_exe_path();

// One shim's text: an sh script that runs the client (single-quoted) with `tool` and every argument.
std::string shim_text(const std::filesystem::path& client, std::string_view tool);

// Writes the shims into <data>/bin, mode 0755, rewriting only those whose text differs.
// Failures are logged; one failing shim doesn't stop the others.
void write_command_shims(const std::filesystem::path& data_dir, const std::filesystem::path& client);

} // namespace wyvel::daemon
