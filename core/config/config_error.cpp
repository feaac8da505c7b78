#include "core/config/config_error.hpp"

namespace wyvel::config {

ConfigError ConfigError::io(std::string path, std::error_code code) {
    return {Kind::io, std::move(path), code.message(), code};
}

std::string ConfigError::text() const {
    switch (kind) {
    case Kind::no_home: return "couldn't find a data directory; set WYVEL_HOME";
    case Kind::io: return path + ": " + detail;
    case Kind::parse: return "config.toml is invalid: " + detail;
    case Kind::serialize: return "couldn't write config.toml: " + detail;
    case Kind::socket_path_too_long:
        return "socket path " + path + " is longer than " + std::to_string(max_socket_path) + " bytes";
    }
    return {};
}

} // namespace wyvel::config
