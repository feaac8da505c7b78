#include "core/runtimes/php/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/runtimes/php/installs/php_install.hpp"
#include "core/runtimes/php/php_ini.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/php_routes.hpp"
#include "core/runtimes/php/servers/php_servers.hpp"
#include "core/runtimes/php/xdebug/breakpoints.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/services/board.hpp"

namespace wyvel::runtimes::php {
namespace {

asio::awaitable<Status> start(engine::SubsystemStart& start) {
    auto& engine = *start.engine;
    if (auto started = start_php(engine); !started) co_return started;
    // PHP's mail() goes to the catcher's port; the services tell each move before PHP starts again.
    engine.services->mail_port_changed = [php = engine.php](std::optional<std::uint16_t> port) { set_mail_port(*php, port); };
    co_return Status{};
}

asio::awaitable<Status> late_start(engine::SubsystemStart& start) {
    auto& engine = *start.engine;
    // A missing default PHP line installs in the background; a failure is only logged.
    ensure_default_php_at_start(start.engine, start.executor, engine.runtimes->tasks);
    // Unfinished PHP swaps are put back first thing; then Quenlo's rebuilt PHP builds replace
    // the upstream ones they were made from.
    engine.runtimes->tasks.spawn(start.executor, run_rebuilt_php_checks(start.engine));
    engine.runtimes->tasks.spawn(start.executor, breakpoint_watch_task(start.engine));
    co_return Status{};
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "php",
        .add_routes = add_routes,
        .start = start,
        .late_start = late_start,
    };
}

} // namespace wyvel::runtimes::php

namespace wyvel::engine {

std::shared_ptr<runtimes::php::PhpState>& php_of(Engine& engine) { return engine.php; }
const std::shared_ptr<runtimes::php::PhpState>& php_of(const Engine& engine) { return engine.php; }

} // namespace wyvel::engine
