#include "daemon/subsystems.hpp"

#include "core/assistants/subsystem.hpp"
#include "core/backups/subsystem.hpp"
#include "core/ca/subsystem.hpp"
#include "core/calls/import/subsystem.hpp"
#include "core/calls/subsystem.hpp"
#include "core/changes/subsystem.hpp"
#include "core/chat/subsystem.hpp"
#include "core/dns/subsystem.hpp"
#include "core/engine/routes.hpp"
#include "core/importer/subsystem.hpp"
#include "core/logfiles/subsystem.hpp"
#include "core/meetings/subsystem.hpp"
#include "core/models/subsystem.hpp"
#include "core/monitor/explain/subsystem.hpp"
#include "core/monitor/subsystem.hpp"
#include "core/new_sites/subsystem.hpp"
#include "core/notes/subsystem.hpp"
#include "core/overview/subsystem.hpp"
#include "core/pair/subsystem.hpp"
#include "core/proxy/subsystem.hpp"
#include "core/reviews/subsystem.hpp"
#include "core/running_panel/subsystem.hpp"
#include "core/runtimes/php/subsystem.hpp"
#include "core/runtimes/subsystem.hpp"
#include "core/scratchpads/subsystem.hpp"
#include "core/services/subsystem.hpp"
#include "core/sharing/subsystem.hpp"
#include "core/site_processes/subsystem.hpp"
#include "core/sites/subsystem.hpp"
#include "core/tasks/subsystem.hpp"
#include "core/terminals/subsystem.hpp"
#include "core/webhooks/subsystem.hpp"
#include "core/workspaces/subsystem.hpp"

#include <vector>

namespace wyvel::daemon {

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
    engine::add_routes(router, state_members());
    for (const auto& subsystem : subsystems()) {
        if (subsystem.add_routes) subsystem.add_routes(router);
    }
    return router;
}

} // namespace wyvel::daemon
