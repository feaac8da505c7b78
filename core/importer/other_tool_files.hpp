#pragma once
// Reading another tool's settings folder, which anything may have filled with links, secrets and
// large files: one small text file or one folder listing at a time, never outside the folder being
// imported from and never through a link. Every refusal is a sentence for the plan. Blocks.

#include "core/importer/import_records.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace wyvel::importer {

inline constexpr std::size_t other_tool_file_limit = 65536;

inline constexpr std::string_view link_reason = "it's a link, and Quenlo doesn't follow links into other tools' files";

struct FolderEntry {
    std::string name;
    std::filesystem::path path;
};

std::expected<std::string, Unread> read_other_tool_file(const std::filesystem::path& root,
                                                        const std::filesystem::path& file);

// The folder's entries sorted by name, without dot names; refusals and read errors go to the
// setup's unread list. None when the folder isn't there or is refused.
std::optional<std::vector<FolderEntry>> list_folder_entries(const std::filesystem::path& root,
                                                            const std::filesystem::path& folder, ToolSetup& setup);

// The folder lies under the root, by plain components, and no folder from the root down to it
// is a link.
std::optional<Unread> check_inside_without_links(const std::filesystem::path& root, const std::filesystem::path& folder);

// "it isn't there" when the error means not found, else the system's text.
Unread reason_from_error(const std::filesystem::path& path, std::error_code error);

// Whether a file name could name something else on the other tool's system, or is a file
// Quenlo never reads (keys, service data, .env).
bool is_device_like_name(std::string_view name);
bool is_secret_file_name(std::string_view name);

} // namespace wyvel::importer
