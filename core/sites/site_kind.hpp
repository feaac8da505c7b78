#pragma once
// How a site is served, as detection in its folder finds it.

#include <cstdint>
#include <string>
#include <string_view>

namespace wyvel::sites {

enum class KindVariant { Php, Python, Static, Command, Port, Undetected };

enum class PythonInterface { Asgi, Wsgi };

// One record for every variant; members a variant doesn't use stay empty.
struct SiteKind {
    KindVariant variant = KindVariant::Undetected;
    // Php, Python, Command: the framework ("Laravel", "Flask", "Vite"); Static: its name.
    std::string framework;
    // Php: the document root; Static: the served folder. Relative, "/"-separated, "." for the
    // site folder itself.
    std::string docroot;
    std::string front;       // Php: always "index.php"
    std::string command;     // Command: the line, may hold $PORT
    std::string app_target;  // Python: "module:variable"
    PythonInterface interface = PythonInterface::Wsgi;
    bool build_output = false;  // Static: a build-output folder rather than plain files
    std::uint16_t port = 0;     // Port

    bool operator==(const SiteKind&) const = default;
};

SiteKind php_kind(std::string framework, std::string docroot);
SiteKind static_kind(std::string name, std::string folder, bool build_output);
SiteKind command_kind(std::string name, std::string command);
SiteKind python_kind(std::string framework, std::string app_target, PythonInterface interface);
SiteKind port_kind(std::uint16_t port);

bool served_by_php(const SiteKind& kind);
// Php and Static sites are served as files from a folder.
bool served_from_folder(const SiteKind& kind);

// "php", "python", "static", "command", "port", "unknown".
std::string_view kind_text(KindVariant variant);

} // namespace wyvel::sites
