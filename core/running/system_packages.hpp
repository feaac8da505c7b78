#pragma once
// What this system's package manager has installed. Read only: the daemon never installs packages.

#include "core/base/result.hpp"

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace wyvel::running {

// Whether `package` is installed (dpkg status "install ok installed").
Result<bool> dpkg_package_installed(std::string_view package);

// The installed packages among `packages`, each with its version as dpkg writes it
// ("18.19.0+dfsg-6~deb12u2"). One dpkg call; names dpkg doesn't know are simply absent.
Result<std::map<std::string, std::string, std::less<>>> dpkg_installed_versions(std::span<const std::string_view> packages);

// The upstream part of a dpkg version: without epoch and Debian revision, cut at the first "+"
// or "~" ("2:1.19~1" gives "1.19", "3.11.2-1+b1" gives "3.11.2", "3.1.7+really3.1.2-0" gives "3.1.2").
std::string upstream_version(std::string_view dpkg_version);

} // namespace wyvel::running
