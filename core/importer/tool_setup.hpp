#pragma once
// Where Herd, Valet and Flock keep their settings on this computer, whether a tool is there, and
// reading one tool's settings into a ToolSetup. Reading never fails: whatever can't be read or
// used becomes an unread entry. Blocks.
//
// The folders on Linux: Herd under ~/.config/herd (its Valet folder in config/valet), Valet's
// Linux port under ~/.config/valet, Flock under the per-user settings folder, Flock.

#include "core/importer/folder_checks.hpp"
#include "core/importer/import_records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::importer {

std::optional<std::filesystem::path> tool_settings_folder(Source source, const ImportRoots& roots);
// The settings file whose presence proves the tool is there.
std::optional<std::filesystem::path> tool_config_file(Source source, const ImportRoots& roots);
std::optional<Found> detect_tool(Source source, const ImportRoots& roots);
ToolSetup read_tool_setup(Source source, const ImportRoots& roots);

ToolSetup read_valet_layout(Source source, const std::filesystem::path& tool_root,
                            const std::filesystem::path& valet_folder, const ToolsContext& context);
ToolSetup read_flock_config(const std::filesystem::path& root, const ToolsContext& context);

// One parked-folder entry of another tool: parked, recorded as unread, or ignored.
void read_parked_path(std::string_view text, const std::optional<std::filesystem::path>& excluded_folder,
                      const ToolsContext& context, ToolSetup& setup);

// "8.4" from "8.4", "php84", "8.04" or "php@8.4.1"; none for anything else.
std::optional<std::string> parse_php_version_text(std::string_view text);

// A short text of a JSON value for the plan's sentences; none for what has no text form.
std::optional<std::string> value_text(const nlohmann::json& value);

} // namespace wyvel::importer
