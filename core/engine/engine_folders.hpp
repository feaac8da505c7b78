#pragma once
// The folders the engine works in, made at every start, and the programs it finds there.

#include "core/config/config_error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {

// The data folder, ca, certs, runtimes, bin, services, logs, generated and the run folder, in
// that order; stops at the first that can't be made.
config::ConfigResult<void> create_engine_folders(const std::filesystem::path& data_dir);

// Makes an existing secrets folder and each file directly in it private; returns the problems.
std::vector<std::string> make_secrets_private(const std::filesystem::path& data_dir);

// `uv` from the PATH folders in order, then from the data folder's bin.
std::optional<std::filesystem::path> find_uv_program(std::string_view path_text, const std::filesystem::path& bin);

// Where a branch workspace's copy of its site's database passes through: <data>/scratch/
// workspace-<name>, the name as it is. Only names the folder; the copy makes and removes it.
std::filesystem::path scratch_workspace_folder(const std::filesystem::path& data_dir, std::string_view name);

} // namespace wyvel::engine
