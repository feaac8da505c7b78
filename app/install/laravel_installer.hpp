#pragma once
// The Laravel installer put in Composer's global folder through the data directory's composer
// shim, so `laravel` can update itself later.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace wyvel::app {

// The last `count` lines of a program's error output, joined by line feeds, carriage returns dropped.
std::string last_lines(std::string_view output, std::size_t count);

// "Installed", or the tail of Composer's error output. Composer gets at most 10 minutes.
std::expected<std::string, std::string> install_laravel_installer(const std::filesystem::path& bin);

} // namespace wyvel::app
