#include "core/config/housekeeping_settings.hpp"

#include "core/base/log.hpp"

#include <algorithm>

namespace wyvel::config {
namespace {

constexpr std::string_view log_target = "wyvel::config";

} // namespace

std::uint32_t check_monitor_max_mb(std::uint32_t mb) {
    std::uint32_t kept = std::clamp<std::uint32_t>(mb, 64, 16384);
    if (kept != mb) log::warn(log_target, "monitor max_mb in config.toml is out of range", {{"mb", mb}, {"kept", kept}});
    return kept;
}

std::uint32_t warn_monitor_keep_days(std::uint32_t days) {
    std::uint32_t kept = std::clamp<std::uint32_t>(days, 1, 90);
    if (kept != days)
        log::warn(log_target, "monitor keep_days in config.toml is out of range", {{"days", days}, {"kept", kept}});
    return kept;
}

std::uint32_t clamp_webhook_keep_days(std::uint32_t days) {
    std::uint32_t kept = std::clamp<std::uint32_t>(days, 1, 365);
    if (kept != days) log::warn(log_target, "keep_days in config.toml is out of range", {{"days", days}, {"kept", kept}});
    return kept;
}

std::uint32_t clamp_archive_done_days(std::uint32_t days) {
    std::uint32_t kept = std::min<std::uint32_t>(days, 3650);
    if (kept != days)
        log::warn(log_target, "tasks archive_done_days in config.toml is out of range", {{"days", days}, {"kept", kept}});
    return kept;
}

} // namespace wyvel::config
