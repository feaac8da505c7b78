#pragma once
// The engine's data folder beyond making it (core/client/data_folders.hpp): the secrets made
// private at every start, the programs it finds there, a workspace's scratch folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {

// Makes an existing secrets folder and each file directly in it private; returns the problems.
std::vector<std::string> make_secrets_private(const std::filesystem::path& data_dir);

// `uv` from the PATH folders in order, then from the data folder's bin.
std::optional<std::filesystem::path> find_uv_program(std::string_view path_text, const std::filesystem::path& bin);

// Where a branch workspace's copy of its site's database passes through: <data>/scratch/
// workspace-<name>, the name as it is. Only names the folder; the copy makes and removes it.
std::filesystem::path scratch_workspace_folder(const std::filesystem::path& data_dir, std::string_view name);

} // namespace wyvel::engine
