#pragma once
// What a PHP project's composer.json and composer.lock ask of the platform. Never fail: a file
// that is missing, too big or not JSON contributes nothing.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace wyvel::project {

// The largest composer file read; lock files of big projects run to a few MB.
inline constexpr std::size_t composer_file_limit = 32 * 1024 * 1024;

// The whole file parsed; null when it can't be read, isn't UTF-8 or isn't JSON.
nlohmann::json read_json_file(const std::filesystem::path& path);

// require.php of the folder's composer.json, unchanged, when it is a string.
std::optional<std::string> composer_php_require(const std::filesystem::path& folder);

// Package and platform names ("php", "ext-redis", "vendor/pkg") the project requires and
// nothing in it provides, in byte order.
std::set<std::string> composer_requirements(const std::filesystem::path& folder);

} // namespace wyvel::project
