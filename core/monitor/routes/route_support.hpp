#pragma once
// What every monitor route needs: the monitor's state of the call's engine, whether its history
// is open, and the answer for a history that couldn't be read.

#include "core/api/answers.hpp"
#include "core/api/router.hpp"
#include "core/monitor/collector.hpp"
#include "core/monitor/monitor_of.hpp"
#include "core/store/store_error.hpp"

#include <memory>

namespace wyvel::monitor {

inline const std::shared_ptr<MonitorState>& monitor_of(const api::Call& call) {
    return monitor_of(*call.engine);
}

inline bool history_open(const api::Call& call) { return monitor_of(call) && monitor_of(call)->history; }

inline api::Response history_failure(const store::StoreError& error) {
    return api::error_response({"Couldn't read the Monitor's history: " + error.text(), 500});
}

} // namespace wyvel::monitor
