#pragma once
// The error of the data-folder and settings code.

#include "core/base/result.hpp"

#include <expected>
#include <string>
#include <system_error>

namespace wyvel::config {

struct ConfigError {
    enum class Kind { no_home, io, parse, serialize, socket_path_too_long, too_large };

    Kind kind = Kind::no_home;
    std::string path;      // io, socket_path_too_long
    std::string detail;    // io: the system error's text; parse, serialize: the TOML layer's message
    std::error_code code;  // io

    static ConfigError no_home() { return {}; }
    static ConfigError io(std::string path, std::error_code code);
    static ConfigError parse(std::string message) { return {Kind::parse, {}, std::move(message), {}}; }
    static ConfigError serialize(std::string message) { return {Kind::serialize, {}, std::move(message), {}}; }
    static ConfigError socket_path_too_long(std::string path) { return {Kind::socket_path_too_long, std::move(path), {}, {}}; }
    // A change whose file the reader would refuse at the next start.
    static ConfigError too_large() { return {Kind::too_large, {}, {}, std::make_error_code(std::errc::file_too_large)}; }

    std::string text() const;
    Error to_error() const { return Error(text(), code); }
};

template <class T>
using ConfigResult = std::expected<T, ConfigError>;

// The longest endpoint path a local socket may have, in bytes.
inline constexpr std::size_t max_socket_path = 104;

} // namespace wyvel::config
