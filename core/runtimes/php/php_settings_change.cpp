#include "core/runtimes/php/php_settings_change.hpp"

#include "core/config/config.hpp"
#include "core/config/php_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"

#include <functional>

namespace wyvel::runtimes::php {
namespace {

using engine::EngineError;
using engine::EngineResult;

template <class Change>
EngineResult<void> save_then_refresh(engine::Engine& engine, Change change) {
    auto changed = engine::change_settings(engine, change);
    if (!changed) return changed;
    sites::refresh_sites(engine);
    return {};
}

// Saved first: a failed save hands nothing to the runtime and stops nothing.
asio::awaitable<EngineResult<void>> save_apply_and_stop(std::shared_ptr<engine::Engine> engine,
                                                        std::function<EngineResult<void>()> save,
                                                        std::function<void(PhpState&)> apply, bool debug_only) {
    auto saved = co_await run_blocking(std::move(save));
    if (!saved) co_return std::unexpected(EngineError::other(saved.error().message()));
    if (!*saved) co_return std::move(*saved);
    if (php_of(*engine)) apply(*php_of(*engine));
    co_await stop_php_processes(supervisor_of(*engine), debug_only);
    engine::emit_state_changed(*engine);
    co_return EngineResult<void>{};
}

} // namespace

EngineResult<void> set_php_settings(engine::Engine& engine, const config::PhpSettings& settings) {
    return save_then_refresh(engine, [&](config::Config& config) { config.php_settings = settings; });
}

void php_settings_apply(PhpState& state, config::PhpSettings settings) {
    std::lock_guard hold(state.settings_lock);
    state.settings = std::move(settings);
}

EngineResult<void> update_xdebug_settings(engine::Engine& engine, const config::XdebugSettings& settings) {
    return save_then_refresh(engine, [&](config::Config& config) { config.xdebug = settings; });
}

void set_xdebug_settings(PhpState& state, config::XdebugSettings settings) {
    std::lock_guard hold(state.settings_lock);
    state.xdebug = std::move(settings);
}

asio::awaitable<void> stop_php_processes(std::shared_ptr<supervisor::Supervisor> supervisor, bool debug_only) {
    if (!supervisor) co_return;
    for (const auto& [key, status] : supervisor->process_names()) {
        if (!key.starts_with("php:") || (debug_only && !key.ends_with(":debug"))) continue;
        co_await supervisor::stop_named_process(supervisor, key);
    }
}

asio::awaitable<EngineResult<void>> change_php_settings(std::shared_ptr<engine::Engine> engine,
                                                        config::PhpSettings settings) {
    if (auto refused = config::check_php_settings(settings)) co_return std::unexpected(EngineError::invalid(*refused));
    auto save = [engine, settings] { return set_php_settings(*engine, settings); };
    auto apply = [settings](PhpState& state) { php_settings_apply(state, settings); };
    co_return co_await save_apply_and_stop(engine, std::move(save), std::move(apply), false);
}

asio::awaitable<EngineResult<void>> apply_xdebug_settings(std::shared_ptr<engine::Engine> engine,
                                                          config::XdebugSettings settings) {
    auto save = [engine, settings] { return update_xdebug_settings(*engine, settings); };
    auto apply = [settings](PhpState& state) { set_xdebug_settings(state, settings); };
    co_return co_await save_apply_and_stop(engine, std::move(save), std::move(apply), true);
}

} // namespace wyvel::runtimes::php
