// Routes of sites: parking and linking folders, the Sites screen's layout, and a site's own
// settings (HTTPS, its command, the request monitor).
#include "core/config/app_settings.hpp"
#include "core/config/site_settings.hpp"
#include "core/sites/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/project_bodies.hpp"
#include "core/base/runtime.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/error_status.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/platform/files.hpp"
#include "core/api/bodies/site_bodies.hpp"
#include "core/sites/folders/layout_changes.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/folders/parked_folders.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_changes.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/engine/site_url.hpp"

#include <algorithm>

namespace wyvel::sites {
namespace {

namespace fs = std::filesystem;

asio::awaitable<api::Response> park_handler(api::Call call, api::PathBody body) {
    auto park = [engine = call.engine, folder = platform::expand_home_prefix(body.path)] { return park_folder(*engine, folder); };
    auto parked = co_await run_blocking(std::move(park));
    if (!parked || !*parked) co_return engine::failed_or(parked);
    co_return api::ok_response();
}

asio::awaitable<api::Response> forget_handler(api::Call call, api::PathBody body) {
    auto forgotten = co_await forget_parked_folder(call.engine, platform::expand_home_prefix(body.path));
    if (!forgotten) co_return engine::engine_error_response(forgotten.error());
    co_return api::ok_response();
}

asio::awaitable<api::Response> link_handler(api::Call call, api::LinkBody body) {
    auto link = [engine = call.engine, name = body.name, folder = platform::expand_home_prefix(body.path)] {
        return add_site_from_folder(*engine, name, folder);
    };
    auto linked = co_await run_blocking(std::move(link));
    if (!linked || !*linked) co_return engine::failed_or(linked);
    const auto& site = **linked;
    // Members in ascending name order.
    nlohmann::ordered_json answer{{"domain", site.domain},
                                  {"name", site.name},
                                  {"ok", true},
                                  {"secure", site.settings->secure},
                                  {"url", engine::site_url(*call.engine, site.settings->secure, site.domain)}};
    co_return api::json_response(answer);
}

asio::awaitable<api::Response> pinned_handler(api::Call call, api::PinnedBody body) {
    if (body.pinned && !site_exists(*call.engine, body.site)) {
        co_return engine::engine_error_response(engine::EngineError::no_site(body.site));
    }
    auto changed = engine::change_settings(*call.engine, [&body](config::Config& config) {
        auto& pins = config.preferences->pinned_sites;
        std::erase(pins, body.site);
        if (body.pinned) pins.push_back(body.site);
    });
    if (!changed) co_return engine::engine_error_response(changed.error());
    engine::emit_state_changed(*call.engine);
    const auto pins = engine::preferences_snapshot(*call.engine).pinned_sites;
    co_return api::json_response(nlohmann::ordered_json{{"pinnedSites", pins}});
}

// Runs a blocking engine operation that answers nothing but success.
template <class F>
asio::awaitable<api::Response> answer_blocking(F work) {
    auto done = co_await run_blocking(std::move(work));
    if (!done || !*done) co_return engine::failed_or(done);
    co_return api::ok_response();
}

asio::awaitable<api::Response> post_site_secure(api::Call call, api::SecureBody body) {
    auto set = [engine = call.engine, name = call.captures.at(0), secure = body.secure] {
        return set_site_secure(*engine, name, secure);
    };
    co_return co_await answer_blocking(std::move(set));
}

asio::awaitable<api::Response> post_site_command(api::Call call, api::CommandBody body) {
    auto set = [engine = call.engine, name = call.captures.at(0), command = std::move(body.command)] {
        return set_site_command(*engine, name, command);
    };
    co_return co_await answer_blocking(std::move(set));
}

asio::awaitable<api::Response> post_site_monitor(api::Call call, api::SiteMonitorBody body) {
    const auto& name = call.captures.at(0);
    auto site = site_by_name(*call.engine, name);
    if (!site) co_return engine::engine_error_response(site.error());
    // The server's environment carries the last two switches; browser capture is the proxy's.
    const bool env_changes = site->settings->otel_to_wyvel != body.otel_to_wyvel || site->settings->no_agent == body.agent;
    auto set = [engine = call.engine, name, body] {
        return set_site_monitor(*engine, name, body.browser_capture, body.otel_to_wyvel, body.agent);
    };
    auto saved = co_await run_blocking(std::move(set));
    if (!saved || !*saved) co_return engine::failed_or(saved);
    const auto key = "site:" + name;
    if (env_changes && supervisor_of(*call.engine)) {
        const auto listed = supervisor_of(*call.engine)->list_processes();
        if (std::any_of(listed.begin(), listed.end(), [&key](const auto& p) { return p.key == key; })) {
            co_await supervisor::stop_named_process(supervisor_of(*call.engine), key);
        }
    }
    co_return api::ok_response();
}

// Runs a blocking layout change and answers the layout after it.
template <class F>
asio::awaitable<api::Response> answer_layout(std::shared_ptr<engine::Engine> engine, F work) {
    auto done = co_await run_blocking(std::move(work));
    if (!done || !*done) co_return engine::failed_or(done);
    co_return api::json_response(site_layout_view(*engine));
}

asio::awaitable<api::Response> post_site_layout_place(api::Call call, api::PlaceBody body) {
    auto place = [engine = call.engine, body] { return place_site(*engine, body.site, body.to, body.index); };
    co_return co_await answer_layout(call.engine, std::move(place));
}

asio::awaitable<api::Response> post_site_group(api::Call call, api::GroupCreateBody body) {
    auto create = [engine = call.engine, body] { return create_site_group(*engine, body); };
    auto created = co_await run_blocking(std::move(create));
    if (!created || !*created) co_return engine::failed_or(created);
    nlohmann::ordered_json answer{{"id", **created}};
    answer.update(site_layout_view(*call.engine));
    co_return api::json_response(answer);
}

asio::awaitable<api::Response> change_group(api::Call call, api::GroupChange body) {
    auto change = [engine = call.engine, id = call.captures.at(0), body] { return change_site_group(*engine, id, body); };
    co_return co_await answer_layout(call.engine, std::move(change));
}

asio::awaitable<api::Response> delete_group(api::Call call) {
    auto remove = [engine = call.engine, id = call.captures.at(0)] { return remove_site_group(*engine, id); };
    co_return co_await answer_layout(call.engine, std::move(remove));
}

} // namespace

void add_routes(api::Router& router) {
    api::add(router, api::http::verb::post, "/v1/preferences/pinned", api::with_body<api::PinnedBody>(pinned_handler));
    api::add(router, api::http::verb::post, "/v1/park", api::with_body<api::PathBody>(park_handler));
    api::add(router, api::http::verb::post, "/v1/forget", api::with_body<api::PathBody>(forget_handler));
    api::add(router, api::http::verb::post, "/v1/link", api::with_body<api::LinkBody>(link_handler));
    api::add(router, api::http::verb::post, "/v1/sites/{name}/secure", api::with_body<api::SecureBody>(post_site_secure));
    api::add(router, api::http::verb::post, "/v1/sites/{name}/command", api::with_body<api::CommandBody>(post_site_command));
    api::add(router, api::http::verb::post, "/v1/sites/{name}/monitor", api::with_body<api::SiteMonitorBody>(post_site_monitor));
    api::add(router, api::http::verb::post, "/v1/sites/layout/place", api::with_body<api::PlaceBody>(post_site_layout_place));
    api::add(router, api::http::verb::post, "/v1/site-groups", api::with_body<api::GroupCreateBody>(post_site_group));
    api::add(router, api::http::verb::post, "/v1/site-groups/{id}", api::with_body<api::GroupChange>(change_group));
    api::add(router, api::http::verb::patch, "/v1/site-groups/{id}", api::with_body<api::GroupChange>(change_group));
    router.add(api::http::verb::delete_, "/v1/site-groups/{id}", delete_group);
}

} // namespace wyvel::sites
