#include "core/runtimes/php/php_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/router.hpp"
#include "core/api/bodies/runtime_bodies.hpp"
#include "core/base/runtime.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/php_settings.hpp"
#include "core/engine/error_status.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/runtimes/php/php_cli.hpp"
#include "core/runtimes/php/php_extensions.hpp"
#include "core/runtimes/php/php_settings_change.hpp"
#include "core/runtimes/php/xdebug/xdebug_install.hpp"
#include "core/runtimes/runtime_installs.hpp"

namespace wyvel::runtimes::php {
namespace {

using api::Call;
using api::Response;
using engine::EngineError;

Response done_or_error(const engine::EngineResult<void>& done) {
    if (!done) return engine::engine_error_response(done.error());
    return api::ok_response();
}

// Runs on the blocking pool: `php -m` may take up to five seconds.
asio::awaitable<Response> site_extensions(Call call) {
    auto check = [engine = call.engine, site = call.captures.at(0)] { return check_site_php_extensions(*engine, site); };
    auto report = co_await run_blocking(std::move(check));
    if (!report || !*report) co_return engine::failed_or(report);
    co_return api::json_response(php_extension_report_json(**report));
}

// The runtime installer's PHP branch: the install shows its progress in the state.
asio::awaitable<Response> install_line(Call call) {
    auto installed = co_await install_runtime(call.engine, "PHP", call.captures.at(0));
    co_return done_or_error(installed);
}

asio::awaitable<Response> settings_handler(Call call, api::PhpSettingsBody body) {
    auto changed = co_await change_php_settings(call.engine, body);
    co_return done_or_error(changed);
}

asio::awaitable<Response> xdebug_settings_handler(Call call, api::XdebugSettingsBody body) {
    if (auto refused = config::check_xdebug_settings(body))
        co_return engine::engine_error_response(EngineError::invalid(*refused));
    // Which lines run with Xdebug is changed one line at a time, never here.
    body.versions = engine::xdebug_snapshot(*call.engine).versions;
    auto applied = co_await apply_xdebug_settings(call.engine, std::move(body));
    co_return done_or_error(applied);
}

asio::awaitable<Response> xdebug_line_handler(Call call, api::EnabledBody body) {
    auto changed = co_await install_xdebug(call.engine, call.captures.at(0), body.enabled);
    co_return done_or_error(changed);
}

asio::awaitable<Response> cli_handler(Call call, api::CliBody body) {
    auto record = co_await install_composer_into_php(call.engine, std::move(body.dir), body.composer);
    if (!record) co_return engine::engine_error_response(record.error());
    co_return api::json_response(codec::encode_json(*record));
}

} // namespace

void add_routes(api::Router& router) {
    using api::http::verb;
    router.add(verb::get, "/v1/sites/{name}/extensions", site_extensions);
    router.add(verb::post, "/v1/php/{version}/install", install_line);
    api::add(router, verb::post, "/v1/php/settings", api::with_body<api::PhpSettingsBody>(settings_handler));
    api::add(router, verb::post, "/v1/php/cli", api::with_body<api::CliBody>(cli_handler));
    api::add(router, verb::post, "/v1/xdebug/settings", api::with_body<api::XdebugSettingsBody>(xdebug_settings_handler));
    api::add(router, verb::post, "/v1/php/{version}/xdebug", api::with_body<api::EnabledBody>(xdebug_line_handler));
}

} // namespace wyvel::runtimes::php
