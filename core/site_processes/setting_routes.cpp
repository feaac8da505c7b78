#include "core/site_processes/setting_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/site_bodies.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine_fwd.hpp"
#include "core/engine/error_status.hpp"
#include "core/site_processes/site_setting_changes.hpp"
#include "core/sites/site_aliases.hpp"

namespace wyvel::site_processes {
namespace {

using api::Call;
using api::Response;

asio::awaitable<Response> env_handler(Call call, api::EnvBody body) {
    auto done =
        co_await apply_site_env(call.engine, call.captures.at(0), std::move(body.key), std::move(body.value));
    if (!done) co_return engine::engine_error_response(done.error());
    co_return api::ok_response();
}

asio::awaitable<Response> octane_handler(Call call, api::OctaneBody body) {
    auto done = co_await apply_site_octane(call.engine, call.captures.at(0), std::move(body.server));
    if (!done) co_return engine::engine_error_response(done.error());
    co_return api::ok_response();
}

asio::awaitable<Response> aliases_handler(Call call, api::AliasesBody body) {
    auto change = [engine = call.engine, name = call.captures.at(0), names = std::move(body.aliases)] {
        return sites::set_site_aliases(*engine, name, names);
    };
    auto stored = co_await run_blocking(std::move(change));
    if (!stored || !*stored) co_return engine::failed_or(stored);
    co_return api::json_response(nlohmann::ordered_json{{"aliases", **stored}});
}

asio::awaitable<Response> docroot_handler(Call call, api::DocrootBody body) {
    auto change = [engine = call.engine, name = call.captures.at(0), docroot = std::move(body.docroot)] {
        return update_site_docroot(*engine, name, docroot);
    };
    auto done = co_await run_blocking(std::move(change));
    if (!done || !*done) co_return engine::failed_or(done);
    co_return api::ok_response();
}

asio::awaitable<Response> debugging_handler(Call call, api::SiteDebuggingBody body) {
    auto change = [engine = call.engine, name = call.captures.at(0), on = body.ide_breakpoints] {
        return set_site_ide_breakpoints(*engine, name, on);
    };
    auto done = co_await run_blocking(std::move(change));
    if (!done || !*done) co_return engine::failed_or(done);
    co_return api::ok_response();
}

}  // namespace

void add_setting_routes(api::Router& router) {
    using api::http::verb;
    api::add(router, verb::post, "/v1/sites/{name}/env", api::with_body<api::EnvBody>(env_handler));
    api::add(router, verb::post, "/v1/sites/{name}/octane", api::with_body<api::OctaneBody>(octane_handler));
    api::add(router, verb::post, "/v1/sites/{name}/aliases",
             api::with_body<api::AliasesBody>(aliases_handler));
    api::add(router, verb::post, "/v1/sites/{name}/docroot",
             api::with_body<api::DocrootBody>(docroot_handler));
    api::add(router, verb::post, "/v1/sites/{name}/debugging",
             api::with_body<api::SiteDebuggingBody>(debugging_handler));
}

}  // namespace wyvel::site_processes
