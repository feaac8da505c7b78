#include "core/running/php_extensions.hpp"

#include <algorithm>
#include <array>

namespace wyvel::running {

ExtensionAvailability php_extension_availability(std::string_view platform, std::string_view extension,
                                                 std::string_view php_version, const std::set<std::string>& build) {
    static constexpr std::array<std::string_view, 10> absent_on_windows = {
        "pcntl", "posix", "sysvmsg", "sysvsem", "swoole", "excimer", "memcached", "event", "ev", "imagick"};
    static constexpr std::array<std::string_view, 10> updated_on_windows = {
        "apcu", "grpc", "pcov", "redis", "sqlsrv", "msgpack", "mongodb", "igbinary", "pdo_sqlsrv", "opentelemetry"};
    auto listed = [&](const auto& list) { return std::find(list.begin(), list.end(), extension) != list.end(); };
    bool windows = platform == "windows";
    if (extension == "xdebug" && php_version != "8.6") return ExtensionAvailability::turn_on;
    if (windows ? listed(absent_on_windows) : extension == "com_dotnet") return ExtensionAvailability::not_on_platform;
    if (!build.contains(std::string(extension))) return ExtensionAvailability::not_in_build;
    if (windows && !listed(updated_on_windows)) return ExtensionAvailability::not_loaded;
    return ExtensionAvailability::needs_update;
}

} // namespace wyvel::running
