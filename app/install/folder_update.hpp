#pragma once
// Replacing an app that runs from an unpacked folder: the folder is known by its marker file, the
// new build is unpacked beside it, and the two folders trade places in one rename.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::app {

// The file an app folder made for updating itself holds beside quenlo_app.
inline constexpr std::string_view folder_marker = ".quenlo-folder";

// The folder of `program` when it holds the marker and the user may replace it (the folder and its
// parent are writable); nothing for a package's read-only folder or a build.
std::optional<std::filesystem::path> replaceable_app_folder(const std::filesystem::path& program);

// Where an unpacked build keeps its programs: the folder itself or its one top folder, when it
// holds an executable quenlo_app.
std::optional<std::filesystem::path> unpacked_app_root(const std::filesystem::path& unpacked);

// Puts `incoming` (a folder on the same file system) where `folder` is in one atomic exchange,
// then removes the old build. The marker is carried over so the new folder updates itself too.
std::expected<void, std::string> swap_app_folder(const std::filesystem::path& incoming, const std::filesystem::path& folder);

} // namespace wyvel::app
