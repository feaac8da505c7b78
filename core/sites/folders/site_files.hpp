#pragma once
// Small files of a site's folder read as the site's own: bounded in size, and never through a
// link that leads out of the folder. Blocks.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/engine_error.hpp"

namespace wyvel::sites {

inline constexpr std::size_t env_file_limit = 1024 * 1024;

// The bytes of `relative` (a "/"-separated path inside `folder`); none when it is missing, not a
// regular file, larger than `limit`, unreadable, or resolves to a place outside the folder.
std::optional<std::string> read_site_file(const std::filesystem::path& folder, const std::filesystem::path& relative,
                                          std::size_t limit);

// The site's .env, as read_site_file reads it.
std::optional<std::string> read_site_env_file(const std::filesystem::path& folder);

// A folder the user named for the site's data, as a "/"-separated path relative to the site's
// folder: a relative path as given, a full one when it lies inside the folder (links resolved).
// Invalid for a full path outside it, a relative one that climbs out, and a NUL byte. Blocks.
engine::EngineResult<std::string> site_relative_folder(const std::filesystem::path& site_folder, std::string_view given);

} // namespace wyvel::sites
