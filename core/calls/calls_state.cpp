#include "core/calls/calls_state.hpp"

#include "core/base/log.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/notifications.hpp"
#include "core/engine/operations.hpp"
#include "core/store/store_handle.hpp"

#include <fmt/format.h>

namespace wyvel::calls {

Owned<CallsState> make_state() { return Owned<CallsState>::make(); }

CallsState& calls_state(engine::Engine& engine) { return *engine.calls; }

void load_calls_state(engine::Engine& engine) {
    CallsState& state = calls_state(engine);
    std::optional<store::StoreHandle> handle;
    if (engine.store) handle = *engine.store;
    load_calls(state.store, std::move(handle));
    if (auto kept = load_call_secrets(state.secrets, engine.data_dir)) {
        engine::NotificationInput notice;
        notice.key = "store:call-secrets";
        notice.text = fmt::format("The secret values of your calls' environments couldn't be read and were reset. The "
                                  "old file is kept at {}. Set them again in Calls › Environments.",
                                  kept->string());
        notice.lamp = engine::NotificationLamp::warn;
        engine::raise_notification(engine, std::move(notice));
    }
}

} // namespace wyvel::calls
