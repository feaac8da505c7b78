#pragma once
// Where every program finds the daemon: the data directory, the run folder, the endpoint path.

#include "core/client/client_error.hpp"
#include "core/config/config_error.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace wyvel::client {

namespace fs = std::filesystem;

// `WYVEL_HOME` unchanged when set (even empty); else `$XDG_DATA_HOME` (absolute only) or
// `$HOME/.local/share`, joined with "Quenlo". Creates nothing.
config::ConfigResult<fs::path> data_dir();

// `$TMPDIR` when set and not empty, else /tmp.
fs::path temp_dir();

// `run` inside the data directory while that stays within 80 bytes; else a `wyvel-` folder named
// from the SHA-256 of the data directory inside the temporary folder. Creates nothing.
fs::path run_dir(const fs::path& data_dir);

// The run folder joined with `wyveld.sock`; refused past 104 bytes.
config::ConfigResult<fs::path> socket_path(const fs::path& data_dir);

// `\\.\pipe\wyveld-` and the first 8 bytes of the SHA-256 of the endpoint path as hex. Kept as the
// endpoint's stable short name; on Linux the socket path itself is the rendezvous.
std::string pipe_name(const fs::path& endpoint);

// `data_dir` then `socket_path`, with a failure as a `Transport` client error.
std::expected<fs::path, ClientError> daemon_endpoint();

} // namespace wyvel::client
