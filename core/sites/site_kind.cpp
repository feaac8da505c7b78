#include "core/sites/site_kind.hpp"

namespace wyvel::sites {

SiteKind php_kind(std::string framework, std::string docroot) {
    SiteKind kind;
    kind.variant = KindVariant::Php;
    kind.framework = std::move(framework);
    kind.docroot = std::move(docroot);
    kind.front = "index.php";
    return kind;
}

SiteKind static_kind(std::string name, std::string folder, bool build_output) {
    SiteKind kind;
    kind.variant = KindVariant::Static;
    kind.framework = std::move(name);
    kind.docroot = std::move(folder);
    kind.build_output = build_output;
    return kind;
}

SiteKind command_kind(std::string name, std::string command) {
    SiteKind kind;
    kind.variant = KindVariant::Command;
    kind.framework = std::move(name);
    kind.command = std::move(command);
    return kind;
}

SiteKind python_kind(std::string framework, std::string app_target, PythonInterface interface) {
    SiteKind kind;
    kind.variant = KindVariant::Python;
    kind.framework = std::move(framework);
    kind.app_target = std::move(app_target);
    kind.interface = interface;
    return kind;
}

SiteKind port_kind(std::uint16_t port) {
    SiteKind kind;
    kind.variant = KindVariant::Port;
    kind.port = port;
    return kind;
}

bool served_by_php(const SiteKind& kind) { return kind.variant == KindVariant::Php; }

bool served_from_folder(const SiteKind& kind) {
    return kind.variant == KindVariant::Php || kind.variant == KindVariant::Static;
}

std::string_view kind_text(KindVariant variant) {
    switch (variant) {
    case KindVariant::Php: return "php";
    case KindVariant::Python: return "python";
    case KindVariant::Static: return "static";
    case KindVariant::Command: return "command";
    case KindVariant::Port: return "port";
    case KindVariant::Undetected: return "unknown";
    }
    return "unknown";
}

} // namespace wyvel::sites
