#include "core/site_processes/site_start.hpp"

#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/servers/php_servers.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/site_processes/first_visit.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/removed_sites.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"

namespace wyvel::site_processes {
namespace {

// Saves the flag and rebuilds the sites. Blocks.
engine::EngineResult<void> set_stopped(engine::Engine& engine, const std::string& name, bool stopped) {
    auto changed = engine::change_settings(
        engine, [&](config::Config& config) { config::site_settings_entry(config, name).stopped = stopped; });
    if (!changed) return changed;
    sites::refresh_sites(engine);
    return {};
}

} // namespace

asio::awaitable<engine::EngineResult<void>> start_site(std::shared_ptr<engine::Engine> engine, std::string name) {
    auto clear = [engine, name]() -> engine::EngineResult<sites::Site> {
        if (auto found = sites::site_by_name(*engine, name); !found) return found;
        if (auto cleared = set_stopped(*engine, name, false); !cleared) return std::unexpected(std::move(cleared.error()));
        return sites::site_by_name(*engine, name);
    };
    auto cleared = co_await run_blocking(std::move(clear));
    if (!cleared) co_return std::unexpected(engine::EngineError::other(cleared.error().message()));
    auto& site = *cleared;
    if (!site) co_return std::unexpected(std::move(site.error()));

    switch (site->kind.variant) {
    case sites::KindVariant::Php: {
        if (!php_of(*engine) || !supervisor_of(*engine))
            co_return std::unexpected(engine::EngineError::other("Quenlo is shutting down"));
        const auto version = runtimes::php::php_version_for_site(*engine, *site).version;
        auto started =
            co_await runtimes::php::start_php_server(php_of(*engine), supervisor_of(*engine), version, false);
        if (!started) co_return std::unexpected(engine::EngineError::other(started.error().message()));
        break;
    }
    case sites::KindVariant::Python:
    case sites::KindVariant::Command: {
        auto started = co_await start_site_upstream(engine, std::move(*site));
        if (!started) co_return std::unexpected(engine::EngineError::other(started.error().message()));
        break;
    }
    case sites::KindVariant::Static:
    case sites::KindVariant::Port:
    case sites::KindVariant::Undetected: break;
    }
    engine::emit_state_changed(*engine);
    co_return engine::EngineResult<void>{};
}

asio::awaitable<engine::EngineResult<void>> stop_site(std::shared_ptr<engine::Engine> engine, std::string name) {
    auto find = [engine, name] { return sites::site_by_name(*engine, name); };
    auto found = co_await run_blocking(std::move(find));
    if (!found) co_return std::unexpected(engine::EngineError::other(found.error().message()));
    if (!*found) co_return std::unexpected(std::move(found->error()));
    if (supervisor_of(*engine))
        co_await supervisor::stop_named_process(supervisor_of(*engine), "site:" + name);
    auto mark = [engine, name] { return set_stopped(*engine, name, true); };
    auto marked = co_await run_blocking(std::move(mark));
    // Even when the flag couldn't be saved, the next visit starts the site's processes again.
    sites::forget_visited_site(*engine, name);
    if (!marked) co_return std::unexpected(engine::EngineError::other(marked.error().message()));
    co_return std::move(*marked);
}

} // namespace wyvel::site_processes
