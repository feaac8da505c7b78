#pragma once
// Starting Quenlo when the user logs in: a desktop entry in the user's autostart folder, which
// every desktop that follows the freedesktop autostart rules starts at login.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace wyvel::app {

// $XDG_CONFIG_HOME/autostart/quenlo.desktop, else ~/.config/autostart/quenlo.desktop.
std::optional<std::filesystem::path> autostart_entry_path();

// An entry there that the desktop would start (one marked hidden is switched off).
bool autostart_enabled(const std::filesystem::path& entry);

// Writes the entry starting `program`, or removes it; the failure as a sentence.
std::expected<void, std::string> set_autostart(const std::filesystem::path& entry, bool on, const std::filesystem::path& program);

// A path as one argument of a desktop entry's Exec line: quoted, with ", `, $ and \ escaped.
std::string desktop_exec_argument(const std::string& path);

} // namespace wyvel::app
