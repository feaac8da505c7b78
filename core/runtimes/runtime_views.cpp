#include "core/runtimes/runtime_views.hpp"

#include <cmath>

namespace wyvel::runtimes {

nlohmann::ordered_json runtime_version_json(const RuntimeVersion& entry) {
    nlohmann::ordered_json out{{"name", entry.name},
                               {"version", entry.version},
                               {"installed", entry.installed},
                               {"isDefault", entry.is_default}};
    if (entry.progress) {
        if (std::isfinite(*entry.progress)) {
            out["progress"] = *entry.progress;
        } else {
            out["progress"] = nullptr;
        }
    }
    if (entry.exact) out["exact"] = *entry.exact;
    if (entry.xdebug) out["xdebug"] = *entry.xdebug;
    if (entry.xdebug_status) out["xdebugStatus"] = *entry.xdebug_status;
    if (entry.end_of_life) out["endOfLife"] = true;
    if (entry.preview) out["preview"] = true;
    if (entry.unavailable) out["unavailable"] = *entry.unavailable;
    if (entry.conf_dir) out["confDir"] = *entry.conf_dir;
    return out;
}

} // namespace wyvel::runtimes
