#pragma once
// The settings every PHP process of a line reads: a generated php.ini (PHPRC) and the scan
// folders (PHP_INI_SCAN_DIR), the user's custom.ini files last so that they win.

#include "core/base/result.hpp"
#include "core/platform/files.hpp"
#include "core/runtimes/php/php_layout.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::runtimes::php {

// The mail catcher's SMTP port that the next php.ini sends mail() to; none: its default port.
void set_mail_port(PhpState& state, std::optional<std::uint16_t> port);

// The line-independent part of php.ini, from the current settings.
std::string php_ini_base_text(const PhpState& state);
// The base text and the extension block of the line: its extension folder and one line per
// module found there. Only the files decide; the packaged conf.d is never read.
std::string php_ini_text(const PhpState& state, std::string_view minor);

// Writes generated/php/<minor>/php.ini (when its text changed) and makes its conf.d; returns the
// folder, PHPRC of the line's processes.
Result<fs::path> ensure_php_ini_dir(const PhpState& state, std::string_view minor);

// The user's settings folders, each made with a starter custom.ini the first time only.
Status write_custom_ini_template(const PhpState& state);
fs::path version_conf_d_dir(const PhpState& state, std::string_view minor);
Result<fs::path> ensure_version_conf_d(const PhpState& state, std::string_view minor);

// PHP_INI_SCAN_DIR of the line's servers, and of its command-line runs (with the Xdebug and
// PCOV folders when they apply).
std::string php_ini_scan_dirs(const PhpState& state, std::string_view minor, const fs::path& generated);
std::string cli_ini_scan_dirs(const PhpState& state, std::string_view minor, const fs::path& generated);

bool xdebug_enabled_for(const PhpState& state, std::string_view minor);
// Whether Xdebug is on for any line: when not, no site needs its line looked up to know.
bool xdebug_enabled_for_any(const PhpState& state);
// Xdebug is on for the line and its extension is there.
bool xdebug_active_for(const PhpState& state, std::string_view minor);
std::string xdebug_ini_text(const PhpState& state, std::string_view minor);
std::optional<fs::path> xdebug_cli_ini_dir(const PhpState& state, std::string_view minor);
std::optional<fs::path> pcov_cli_ini_dir(const PhpState& state, std::string_view minor);

using platform::write_if_changed;

} // namespace wyvel::runtimes::php
