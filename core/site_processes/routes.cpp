#include "core/site_processes/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/site_bodies.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/error_status.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/operations.hpp"
#include "core/project/apply_review.hpp"
#include "core/site_processes/log_lines_route.hpp"
#include "core/site_processes/rename_site.hpp"
#include "core/site_processes/site_processes.hpp"
#include "core/site_processes/site_runtimes.hpp"
#include "core/site_processes/site_start.hpp"
#include "core/site_processes/unlink_site.hpp"
#include "core/sites/site_changes.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>

namespace wyvel::site_processes {

namespace {

using api::Call;
using api::Response;
using api::VersionBody;

asio::awaitable<engine::EngineResult<void>> visit_process(std::shared_ptr<engine::Engine> engine, std::string site,
                                                          std::string id, bool enabled) {
    auto change = [engine, site, id, enabled] { return set_process_enabled(*engine, site, id, enabled); };
    auto changed = co_await run_blocking(std::move(change));
    if (!changed) co_return std::unexpected(engine::EngineError::other(changed.error().message()));
    co_return std::move(*changed);
}

// Only the site's own settings can lose a process; one from a project file is changed there.
engine::EngineResult<SiteProcess> own_process(const engine::Engine& engine, const std::string& site, const std::string& id) {
    auto resolved = resolve_site_with_processes(engine, site, id);
    if (!resolved) return resolved;
    const auto& merge = resolved->site.project ? std::optional(resolved->site.project->merge) : std::nullopt;
    if (auto refused = project::refuse_project_process_change(merge, id, resolved->process.name)) {
        return std::unexpected(std::move(*refused));
    }
    return resolved;
}

asio::awaitable<engine::EngineResult<void>> remove_process(std::shared_ptr<engine::Engine> engine, std::string site, std::string id) {
    if (auto own = own_process(*engine, site, id); !own) co_return std::unexpected(std::move(own.error()));
    if (auto stopped = co_await stop_site_process(engine, site, id); !stopped) co_return stopped;
    auto change = [engine, site, id] { return remove_site_process(*engine, site, id); };
    auto removed = co_await run_blocking(std::move(change));
    if (!removed) co_return std::unexpected(engine::EngineError::other(removed.error().message()));
    co_return std::move(*removed);
}

asio::awaitable<engine::EngineResult<void>> keep_process(std::shared_ptr<engine::Engine> engine, std::string site, std::string id,
                                                 bool enabled) {
    auto own = own_process(*engine, site, id);
    if (!own) co_return std::unexpected(std::move(own.error()));
    if (enabled && own->process.once) {
        co_return std::unexpected(engine::EngineError::invalid(fmt::format(
            "{} runs once, so it can't keep running. Add it again as a process that keeps running.", own->process.name)));
    }
    auto change = [engine, site, id, enabled] { return set_process_keep_running(*engine, site, id, enabled); };
    auto changed = co_await run_blocking(std::move(change));
    if (!changed) co_return std::unexpected(engine::EngineError::other(changed.error().message()));
    if (!*changed) co_return std::move(*changed);
    auto stored = resolve_site_with_processes(*engine, site, id);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    const auto key = supervisor::process_key(site, id);
    if (!supervisor_of(*engine)) co_return engine::EngineResult<void>{};
    // A running process follows the new mode at its next exit, without a restart now.
    supervisor_of(*engine)->set_restart_on_exit(
        key, stored->process.keep_running || stored->process.start_on_visit);
    using Kind = supervisor::ProcessStatus::Kind;
    const auto status = supervisor_of(*engine)->process_status(key).kind;
    if (stored->process.keep_running && !stored->site.settings->stopped && status != Kind::starting && status != Kind::running) {
        co_return co_await start_site_process(engine, site, id);
    }
    co_return engine::EngineResult<void>{};
}

asio::awaitable<Response> process_action(Call call) {
    // Read whatever the action: without a Content-Type there is no body and `enabled` is off.
    auto body = api::read_optional_json_body<api::KeepBody>(call);
    if (!body) co_return std::move(body.error());
    const bool enabled = *body && (*body)->enabled;
    const auto& action = call.captures.at(2);
    auto engine = call.engine;
    auto site = call.captures.at(0);
    auto id = call.captures.at(1);
    engine::EngineResult<void> done;
    if (action == "start") {
        done = co_await start_site_process(engine, site, id);
    } else if (action == "stop") {
        done = co_await stop_site_process(engine, site, id);
    } else if (action == "restart") {
        done = co_await restart_site_process(engine, site, id);
    } else if (action == "remove") {
        done = co_await remove_process(engine, site, id);
    } else if (action == "keep") {
        done = co_await keep_process(engine, site, id, enabled);
    } else if (action == "visit") {
        done = co_await visit_process(engine, site, id, enabled);
    } else {
        co_return api::error_response({"Unknown action " + action, 404});
    }
    if (!done) co_return engine::engine_error_response(done.error());
    co_return api::ok_response();
}

// The body picks one mode: running once wins over starting on a visit, which wins over keeping
// it running. Only a process meant to run now is started.
asio::awaitable<Response> post_site_processes(Call call, api::ProcessBody body) {
    const bool once = body.once;
    const bool on_visit = !once && body.start_on_visit;
    const bool keep = !once && !on_visit && body.keep_running;
    auto add = [engine = call.engine, site = call.captures.at(0), body, keep, once, on_visit] {
        return sites::add_site_process(*engine, site, body.name, body.command, keep, once, on_visit);
    };
    auto added = co_await run_blocking(std::move(add));
    if (!added || !*added) co_return engine::failed_or(added);
    const auto id = **added;
    if (once || on_visit) {
        engine::emit_state_changed(*call.engine);
    } else {
        // A start that fails leaves the process saved, to be started later.
        auto started = co_await start_site_process(call.engine, call.captures.at(0), id);
        if (!started) co_return engine::engine_error_response(started.error());
    }
    co_return api::json_response(nlohmann::ordered_json{{"ok", true}, {"id", id}});
}

asio::awaitable<Response> post_site_unlink(Call call) {
    auto unlinked = co_await unlink_site(call.engine, call.captures.at(0));
    if (!unlinked) co_return engine::engine_error_response(unlinked.error());
    nlohmann::ordered_json answer{{"ok", true}, {"name", nullptr}, {"domain", nullptr}};
    if (unlinked->name) answer["name"] = *unlinked->name;
    if (unlinked->domain) answer["domain"] = *unlinked->domain;
    co_return api::json_response(answer);
}

asio::awaitable<Response> rename_handler(Call call, api::RenameBody body) {
    auto renamed = co_await rename_site(call.engine, call.captures.at(0), std::move(body.name));
    if (!renamed) co_return engine::engine_error_response(renamed.error());
    co_return api::json_response(nlohmann::ordered_json{{"name", *renamed}});
}

asio::awaitable<Response> site_runtime_handler(Call call, api::VersionBody body) {
    auto applied = co_await apply_site_runtimes(call.engine, call.captures.at(0), std::move(body.runtime),
                                                std::move(body.version));
    if (!applied) co_return engine::engine_error_response(applied.error());
    co_return api::ok_response();
}

Response version_required() { return api::error_response({"version is required", 400}); }

asio::awaitable<Response> default_php_handler(Call call, api::VersionBody body) {
    if (!body.version) co_return version_required();
    auto set = co_await set_default_php(call.engine, std::move(*body.version));
    if (!set) co_return engine::engine_error_response(set.error());
    co_return api::ok_response();
}

// The kind comes from the path; the body's `runtime` isn't read.
asio::awaitable<Response> default_runtime_handler(Call call, api::VersionBody body) {
    if (!body.version) co_return version_required();
    auto set = co_await set_default_runtime(call.engine, call.captures.at(0), std::move(*body.version));
    if (!set) co_return engine::engine_error_response(set.error());
    co_return api::ok_response();
}

asio::awaitable<Response> post_site_start(Call call) {
    auto done = co_await start_site(call.engine, call.captures.at(0));
    if (!done) co_return engine::engine_error_response(done.error());
    co_return api::ok_response();
}

asio::awaitable<Response> post_site_stop(Call call) {
    auto done = co_await stop_site(call.engine, call.captures.at(0));
    if (!done) co_return engine::engine_error_response(done.error());
    co_return api::ok_response();
}

} // namespace

void add_routes(api::Router& router) {
    router.add(api::http::verb::post, "/v1/sites/{name}/start", post_site_start);
    router.add(api::http::verb::post, "/v1/sites/{name}/stop", post_site_stop);
    api::add(router, api::http::verb::post, "/v1/sites/{name}/rename", api::with_body<api::RenameBody>(rename_handler));
    api::add(router, api::http::verb::post, "/v1/sites/{name}/runtime", api::with_body<VersionBody>(site_runtime_handler));
    api::add(router, api::http::verb::post, "/v1/php/default", api::with_body<VersionBody>(default_php_handler));
    api::add(router, api::http::verb::post, "/v1/runtimes/{name}/default", api::with_body<VersionBody>(default_runtime_handler));
    api::add(router, api::http::verb::post, "/v1/sites/{name}/processes", api::with_body<api::ProcessBody>(post_site_processes));
    router.add(api::http::verb::post, "/v1/sites/{name}/processes/{id}/{action}", process_action);
    router.add(api::http::verb::post, "/v1/sites/{name}/unlink", post_site_unlink);
    add_log_lines_route(router);
}

} // namespace wyvel::site_processes
