#include "core/config/config_error.hpp"

#include "core/config/config_file.hpp"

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
    case Kind::too_large:
        return "The settings would grow past " + std::to_string(max_config_bytes >> 20) +
               " MiB, the most config.toml may hold, so nothing was changed. Remove entries you no longer need, "
               "then try again.";
    }
    return {};
}

} // namespace wyvel::config
