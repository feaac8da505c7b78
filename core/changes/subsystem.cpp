#include "core/changes/subsystem.hpp"

#include "core/changes/changes_of.hpp"
#include "core/changes/changes_state.hpp"
#include "core/changes/routes.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/settings_changes.hpp"

#include <cstdlib>
#include <optional>

namespace wyvel::changes {
namespace {

void make(engine::Engine& engine) {
    engine.changes = changes::make_state();
#ifdef WYVEL_TEST_OVERRIDES
    // A test build may make the discard's move of one file to the trash throw, as a broken move would.
    if (const char* name = std::getenv("WYVEL_TEST_DISCARD_THROW_FOR")) engine.changes->throw_in_bin = name;
#endif
}

asio::awaitable<Status> start(engine::SubsystemStart& start) {
    start.tasks->spawn(start.executor, forget_pull_requests_on_save(start.engine));
    co_return Status{};
}

} // namespace

asio::awaitable<void> forget_pull_requests_on_save(std::weak_ptr<engine::Engine> weak) {
    std::optional<engine::SettingsChanges::Receiver> changes;
    {
        auto engine = weak.lock();
        if (!engine) co_return;
        changes.emplace(settings_changes_of(*engine)->subscribe());
    }
    for (;;) {
        // A lagged receiver looks too: it missed a save.
        auto received = co_await changes->recv();
        if (received.kind == RecvKind::closed) co_return;
        auto engine = weak.lock();
        if (!engine) co_return;
        // Every save forgets them, not only one that finds the switch off: a switch turned off and
        // on again before this wakes leaves no trace in the settings.
        auto& state = *changes_of(*engine);
        std::lock_guard hold(state.pull_lock);
        state.pull_requests.clear();
    }
}

engine::Subsystem subsystem() {
    return {
        .name = "changes",
        .make_state = make,
        .add_routes = add_routes,
        .start = start,
    };
}

} // namespace wyvel::changes

namespace wyvel::engine {

std::shared_ptr<changes::ChangesState>& changes_of(Engine& engine) { return engine.changes; }
const std::shared_ptr<changes::ChangesState>& changes_of(const Engine& engine) { return engine.changes; }

} // namespace wyvel::engine
