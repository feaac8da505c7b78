#pragma once
// The Laravel installer put in Composer's global folder through the data directory's composer
// shim, so `laravel` can update itself later.

#include <expected>
#include <filesystem>
#include <string>

namespace wyvel::app {

// "Installed", or Composer's own error message (else the tail of its error output). Composer gets
// at most 10 minutes.
std::expected<std::string, std::string> install_laravel_installer(const std::filesystem::path& bin);

} // namespace wyvel::app
