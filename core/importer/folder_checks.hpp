#pragma once
// The one safety rule every reader of another tool's settings applies: never serve a folder that
// lies inside another tool's settings folder, nor take over one that holds such a folder. Paths
// are compared first, then folder identities (device and inode), so links and other spellings of
// the same folder are caught. Letter case counts in paths, as it does on this system. Blocks.

#include "core/importer/import_records.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::importer {

struct ToolsContext {
    std::vector<std::filesystem::path> folders;
    std::set<std::string> folder_ids;
    std::set<std::string> ancestor_ids;
};

enum class Verdict : std::uint8_t { inside_tool_folder, holds_tool_folder, clear, cant_tell };
struct FolderVerdict {
    Verdict verdict = Verdict::clear;
    std::string reason; // of cant_tell
};

// The identities of the folder and of each folder above it, its own first; none when it isn't an
// existing folder; a reason beside what was found when the walk couldn't finish.
struct FolderIdentities {
    std::vector<std::string> ids;
    std::optional<std::string> reason;
};
std::optional<FolderIdentities> folder_identities(const std::filesystem::path& folder);

// "device:inode" of the folder reached after following links; none for anything else.
std::optional<std::string> folder_identity(const std::filesystem::path& folder);

// "." and ".." resolved without looking at the disk; no trailing separator.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);
// The names of a path, without its root and empty trailing parts.
std::vector<std::string> path_components(const std::filesystem::path& path);
// Two written paths name the same place once normalized.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Both reach one folder; when either has no identity, same_path decides.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// An adjacent pair of path names that marks a tool's settings folder (".config", "herd"), ...
bool is_tool_folder_mark(std::string_view first, std::string_view second);

FolderVerdict classify_folder(const ToolsContext& context, const std::filesystem::path& folder);

// The settings folders of every tool under the roots, plus `folder`, with their identities.
ToolsContext build_tools_context(const ImportRoots& roots, const std::filesystem::path& folder);

} // namespace wyvel::importer
