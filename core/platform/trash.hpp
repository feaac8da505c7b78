#pragma once
// The user's trash, as desktops keep it (the freedesktop layout): a moved file or folder goes to
// Trash/files under a free name, beside a Trash/info record of where it came from and when, so a
// file manager can put it back. Blocks.

#include "core/base/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace wyvel::platform {

// $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
std::filesystem::path home_trash_folder();

// Moves `path` itself (a link stays a link) into `trash`. Fails, leaving `path` where it was,
// when it lies on another file system than the trash or can't be moved.
Status move_to_trash(const std::filesystem::path& path, const std::filesystem::path& trash = home_trash_folder());

// The same after checking the path; the reason in plain words when the move was refused, none when
// it moved. Never deletes anything. `restore_to` is where a file manager's Restore puts it back
// (a copy made elsewhere names its file's own place); by default where it was.
std::optional<std::string> move_to_recycle_bin(const std::filesystem::path& path,
                                               const std::filesystem::path& trash = home_trash_folder(),
                                               const std::optional<std::filesystem::path>& restore_to = std::nullopt);

} // namespace wyvel::platform
