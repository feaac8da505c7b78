#include "daemon/subsystems.hpp"

#include "core/assistants/assistant_routes.hpp"
#include "core/backups/backups.hpp"
#include "core/backups/routes.hpp"
#include "core/ca/routes.hpp"
#include "core/calls/calls_routes.hpp"
#include "core/calls/calls_state.hpp"
#include "core/calls/import/import_routes.hpp"
#include "core/changes/changes_state.hpp"
#include "core/changes/routes.hpp"
#include "core/reviews/comment_routes.hpp"
#include "core/dns/dns_status.hpp"
#include "core/dns/routes.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/routes.hpp"
#include "core/importer/routes.hpp"
#include "core/logfiles/routes.hpp"
#include "core/monitor/explain/dump_routes.hpp"
#include "core/monitor/routes.hpp"
#include "core/new_sites/new_site_jobs.hpp"
#include "core/new_sites/routes.hpp"
#include "core/notes/note_ops.hpp"
#include "core/notes/note_routes.hpp"
#include "core/overview/routes.hpp"
#include "core/overview/site_overview.hpp"
#include "core/pair/pair_start.hpp"
#include "core/pair/pair_state.hpp"
#include "core/pair/routes.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/running_panel/routes.hpp"
#include "core/runtimes/php/php_routes.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/scratchpads/scratchpad_ops.hpp"
#include "core/scratchpads/scratchpad_registry.hpp"
#include "core/scratchpads/scratchpad_routes.hpp"
#include "core/services/board.hpp"
#include "core/services/routes.hpp"
#include "core/sharing/routes.hpp"
#include "core/sharing/sharing_settings.hpp"
#include "core/sharing/sharing_state.hpp"
#include "core/site_processes/routes.hpp"
#include "core/site_processes/setting_routes.hpp"
#include "core/site_processes/site_views.hpp"
#include "core/site_processes/trust_routes.hpp"
#include "core/sites/routes.hpp"
#include "core/sites/site_registry.hpp"
#include "core/tasks/task_routes.hpp"
#include "core/tasks/task_state.hpp"
#include "core/terminals/terminal_routes.hpp"
#include "core/traffic/site_traffic.hpp"
#include "core/webhooks/routes.hpp"
#include "core/webhooks/webhooks_start.hpp"
#include "core/webhooks/webhooks_state.hpp"
#include "core/workspaces/jobs.hpp"
#include "core/workspaces/routes.hpp"

#include <charconv>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <string_view>

namespace wyvel::daemon {
namespace {

// A positive count of milliseconds from the environment; none when unset or not one.
std::optional<std::chrono::milliseconds> env_ms(const char* name) {
    const char* text = std::getenv(name);
    if (!text) return std::nullopt;
    std::uint32_t ms = 0;
    const std::string_view value(text);
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec != std::errc{} || end != value.data() + value.size() || ms == 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

} // namespace

void install_state(engine::Engine& engine) {
    engine.sites = sites::make_registry();
    engine.services = services::make_board();
    engine.dns = dns::make_state();
    engine.backups = backups::make_state();
    // Tests run the daily backup check often rather than every minute.
    if (auto ms = env_ms("WYVEL_BACKUP_CHECK_MS")) {
        engine.backups->first_check = *ms;
        engine.backups->check_every = *ms;
    }
    engine.sharing = sharing::make_state();
    // Tests shorten a share's minute, its tunnel's wait for an address and the publish wait.
    if (auto ms = env_ms("WYVEL_SHARE_MINUTE_MS")) engine.sharing->times.minute = *ms;
    if (auto ms = env_ms("WYVEL_SHARE_GIVE_UP_MS")) engine.sharing->times.give_up = *ms;
    if (auto ms = env_ms("WYVEL_SHARE_PUBLISH_WAIT_MS")) engine.sharing->checks.publish_wait = *ms;
    engine.webhooks = webhooks::make_state();
    // Tests shorten a webhook tunnel's wait for its address and a destination's time to answer.
    if (auto ms = env_ms("WYVEL_WEBHOOK_GIVE_UP_MS")) engine.webhooks->times.give_up = *ms;
    if (auto ms = env_ms("WYVEL_WEBHOOK_FORWARD_LIMIT_MS")) engine.webhooks->times.forward_limit = *ms;
    runtimes::start_runtimes(engine);
    engine.tasks = std::make_shared<tasks::TaskState>();
    engine.notes = std::make_shared<notes::NotesState>();
    engine.traffic = std::make_shared<traffic::TrafficTable>();
    engine.overview = std::make_shared<overview::OverviewState>();
    // Tests wait for the checks they make themselves rather than race the periodic one.
    if (auto ms = env_ms("WYVEL_PORT_RECHECK_MS")) engine.overview->port_recheck = *ms;
    engine.port_states = std::make_shared<site_processes::PortStates>();
    engine.new_sites = std::make_shared<new_sites::NewSiteJobs>();
    engine.calls = calls::make_state();
    engine.changes = changes::make_state();
    engine.scratchpads = scratchpads::make_state();
    engine.site_name_followers.push_back([&engine](const std::string& from, const std::optional<std::string>& to) {
        if (to) scratchpads::move_site_scratchpads(engine, from, *to);
        else scratchpads::forget_site_scratchpads(engine, from);
    });
    // Moving saved calls writes their secrets file, so it runs off the event loop as every follower.
    engine.site_name_followers.push_back([&engine](const std::string& from, const std::optional<std::string>& to) {
        if (to) calls::move_site_calls(engine, from, *to);
    });
    engine.site_forgotten = [&engine](const std::string& name) { calls::drop_site_calls(engine, name); };
    engine.workspaces = std::make_shared<workspaces::WorkspaceJobs>();
    pair::install_state(engine);
}

engine::StateMembers state_members() {
    // In the order of the record's core items: proxy, DNS, certificates.
    // Backups fill in the service rows that services write, so they come after them.
    return {proxy::write_state,    dns::write_state,      site_processes::write_state, services::write_state,
            backups::write_state,  ca::write_state,       runtimes::write_state,       new_sites::write_state,
            sharing::write_state,  webhooks::write_state, workspaces::write_state,
            pair::write_state};
}

api::Router build_router(std::shared_ptr<engine::Engine> engine) {
    api::Router router(std::move(engine));
    engine::add_routes(router, state_members());
    ca::add_routes(router);
    assistants::add_routes(router);
    sites::add_routes(router);
    services::add_routes(router);
    dns::add_routes(router);
    tasks::add_routes(router);
    notes::add_routes(router);
    runtimes::add_routes(router);
    runtimes::php::add_routes(router);
    site_processes::add_routes(router);
    running_panel::add_routes(router);
    site_processes::add_setting_routes(router);
    site_processes::add_trust_routes(router);
    logfiles::add_routes(router);
    overview::add_routes(router);
    new_sites::add_routes(router);
    backups::add_routes(router);
    sharing::add_routes(router);
    importer::add_routes(router);
    monitor::add_routes(router);
    monitor::explain::add_routes(router);
    calls::add_routes(router);
    call_import::add_routes(router);
    changes::add_routes(router);
    reviews::add_routes(router);
    webhooks::add_routes(router);
    pair::add_routes(router);
    scratchpads::add_routes(router);
    terminals::add_routes(router);
    workspaces::add_routes(router);
    return router;
}

} // namespace wyvel::daemon
