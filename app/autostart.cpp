#include "app/autostart.hpp"

#include "core/config/bounded_file.hpp"
#include "core/platform/files.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <sstream>

namespace wyvel::app {
namespace fs = std::filesystem;

std::optional<fs::path> autostart_entry_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "autostart" / "quenlo.desktop";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return fs::path(home) / ".config" / "autostart" / "quenlo.desktop";
}

bool autostart_enabled(const fs::path& entry) {
    auto text = config::read_file_bounded(entry, 64u << 10);
    if (!text) return false;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

std::string desktop_exec_argument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::expected<void, std::string> set_autostart(const fs::path& entry, bool on, const fs::path& program) {
    std::error_code ec;
    if (!on) {
        fs::remove(entry, ec);
        if (ec) return std::unexpected(fmt::format("Couldn't remove {}: {}. Remove it yourself to stop Quenlo opening at login.",
                                                   entry.string(), ec.message()));
        return {};
    }
    const std::string text = fmt::format("[Desktop Entry]\nType=Application\nName=Quenlo\nExec={}\nTerminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n",
                                         desktop_exec_argument(program.string()));
    if (auto written = platform::write_atomically(entry, text, 0644); !written)
        return std::unexpected(fmt::format("Couldn't write {}: {}.", entry.string(), written.error().message()));
    return {};
}

} // namespace wyvel::app
