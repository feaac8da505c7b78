#pragma once
// PHP lines this system's packages provide. Installing such a line makes its folder a set of
// links to the packaged programs and their extension folder; the daemon never runs the package
// manager itself.

#include "core/base/result.hpp"
#include "core/downloads/install_error.hpp"
#include "core/runtimes/php/php_layout.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::runtimes::php {

struct SystemPhpLine {
    std::string_view minor;
    std::vector<std::string> packages;
    fs::path php;
    fs::path php_cgi;
};

// Every known line as its packages would bring it, newest first.
std::span<const SystemPhpLine> system_php_lines();
const SystemPhpLine* system_php_line(std::string_view minor);
// Whether the line's packaged programs are on this computer.
bool system_php_present(std::string_view minor);
// The lines whose packaged programs are here, newest first.
std::vector<std::string> present_php_lines();
// The newest packaged line here that isn't a preview: the default PHP version here.
std::string_view default_php_line();
// "Installed here: PHP 8.3, 8.2.", or that none is.
std::string php_lines_here_text();

// "No PHP 8.4 build for linux/x86_64": the line can't be had on this computer.
std::string no_build_text(std::string_view minor);

// Why the packaged line can't be installed now: a program of its packages is missing. None when
// both are there.
std::optional<std::string> system_php_missing(const SystemPhpLine& line);

struct SystemInstallEnv {
    // Whether a package is installed; unset asks dpkg.
    std::function<Result<bool>(std::string_view package)> package_installed;
    std::span<const SystemPhpLine> lines = system_php_lines();
};

// Links the line into its folder (staged in "<minor>.download"), with VERSION and the extension
// folder read from the packaged program itself. Blocks; callers serialise installs of a line.
downloads::InstallResult<void> install_system_php(const PhpState& state, std::string_view minor,
                                                  const SystemInstallEnv& env = {});

} // namespace wyvel::runtimes::php
