/*
 * Holds the ordered list of subsystems and builds the engine's shared parts by walking it. Each
 * descriptor may leave out a hook, so the loops test a hook before they use it. For a new engine,
 * install_state has to come before load_state, which fills the state it made; the state writers
 * and routes are gathered from the same list in the same order.
 */
#include "daemon/subsystems.hpp"

#include "core/engine/routes.hpp"
// Every subsystem's descriptor header (the build writes it from the modules with a subsystem.cpp).
#include "daemon/subsystem_headers.hpp"

#include <vector>

namespace wyvel::daemon {

// The vector is built on the first call and lives until the program ends, so the returned span and
// references into it stay valid.
std::span<const engine::Subsystem> subsystems() {
    // One line per subsystem, in start order; each names what it needs started before it. Those
    // listed before the proxy start before the site proxy listens.
    static const std::vector<engine::Subsystem> list = {
        sites::subsystem(),
        runtimes::php::subsystem(),
        proxy::subsystem(),
        dns::subsystem(),
        ca::subsystem(),
        sharing::subsystem(),
        webhooks::subsystem(),
        services::subsystem(),
        runtimes::subsystem(),
        tasks::subsystem(),
        notes::subsystem(),
        site_processes::subsystem(),
        running_panel::subsystem(),
        logfiles::subsystem(),
        overview::subsystem(),
        new_sites::subsystem(),
        workspaces::subsystem(),
        backups::subsystem(),
        importer::subsystem(),
        monitor::subsystem(),
        monitor::explain::subsystem(),
        calls::subsystem(),
        call_import::subsystem(),
        changes::subsystem(),
        reviews::subsystem(),
        scratchpads::subsystem(),
        terminals::subsystem(),
        pair::subsystem(),
        assistants::subsystem(),
        models::subsystem(),
        chat::subsystem(),
        meetings::subsystem(),
    };
    return list;
}

void install_state(engine::Engine& engine) {
    for (const auto& subsystem : subsystems()) {
        if (subsystem.make_state) subsystem.make_state(engine);
    }
}

// The order counts here: a subsystem's load can rely on those listed before it having loaded.
void load_state(const std::shared_ptr<engine::Engine>& engine) {
    for (const auto& subsystem : subsystems()) {
        if (subsystem.load) subsystem.load(engine);
    }
}

engine::StateMembers state_members() {
    engine::StateMembers members;
    for (const auto& subsystem : subsystems()) {
        if (subsystem.write_state) members.emplace_back(subsystem.write_state);
    }
    return members;
}

api::Router build_router(std::shared_ptr<engine::Engine> engine) {
    api::Router router(std::move(engine));
    // The engine pointer was moved into the router above and is empty from here on. The engine's
    // own routes go in first, with the gathered state writers.
    engine::add_routes(router, state_members());
    for (const auto& subsystem : subsystems()) {
        if (subsystem.add_routes) subsystem.add_routes(router);
    }
    return router;
}

} // namespace wyvel::daemon
