#pragma once
// Two small answers other features ask of this module: the scratch folder a branch workspace's
// database copy passes through, and what the system drive's encryption figure means.

#include <filesystem>
#include <optional>
#include <string_view>

namespace wyvel::scratchpads {

// <data>/scratch/workspace-<name>; names the folder only.
std::filesystem::path scratch_workspace_folder(const std::filesystem::path& data_dir, std::string_view name);

// The drive-protection figure a probe printed: encrypted, not encrypted, or none for unknown.
std::optional<bool> is_encryption_state_line(std::string_view output);

} // namespace wyvel::scratchpads
