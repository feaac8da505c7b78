#pragma once
// The data directory's folders, made before the daemon runs: by the daemon at its start and by the
// app before it starts one.

#include "core/config/config_error.hpp"

#include <filesystem>

namespace wyvel::client {

// The data folder, ca, certs, runtimes, bin, services, logs, generated and the run folder, in
// that order; stops at the first that can't be made.
config::ConfigResult<void> create_engine_folders(const std::filesystem::path& data_dir);

} // namespace wyvel::client
