/*
 * Answers the HTTP calls of the importer by handing each one to the import engine and turning the
 * result, or its error, into a JSON response. add_routes ties the coroutines to their paths, and
 * with_body gives the POST ones their typed body. The handlers keep nothing between calls: plan
 * and apply both take the source from their own body.
 */
#include "core/importer/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/project_bodies.hpp"
#include "core/base/task.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/engine_fwd.hpp"
#include "core/engine/error_status.hpp"
#include "core/importer/import_engine.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::importer {
namespace {

// Has no error answer: if the roots can't be found or the look fails, the caller gets an empty
// list.
asio::awaitable<api::Response> found_handler(api::Call) {
    auto roots = find_other_tool_settings();
    if (!roots) co_return api::json_response(nlohmann::json::array());
    // The lambda holds its own copy of the roots, so the blocking work doesn't refer to this
    // coroutine's locals.
    auto look = [roots = *roots] { return found_tools(roots); };
    auto found = co_await run_blocking(std::move(look));
    if (!found) co_return api::json_response(nlohmann::json::array());
    co_return api::json_text(api::http::status::ok, codec::write_json(*found));
}

asio::awaitable<api::Response> plan_handler(api::Call call, api::ImportBody body) {
    auto plan = co_await plan_import_job(call.engine, body.source);
    if (!plan) co_return engine::engine_error_response(plan.error());
    // The cast makes the writer work on api::ImportPlan, whatever type the job's result has.
    co_return api::json_text(api::http::status::ok, codec::write_sorted_json(static_cast<const api::ImportPlan&>(*plan)));
}

asio::awaitable<api::Response> apply_handler(api::Call call, api::ImportBody body) {
    // The chosen items are moved out, so body.chosen must not be read after this call.
    auto report = co_await apply_import(call.engine, body.source, std::move(body.chosen));
    if (!report) co_return engine::engine_error_response(report.error());
    co_return api::json_text(api::http::status::ok, codec::write_json(*report));
}

asio::awaitable<api::Response> dump_command_handler(api::Call, api::DumpCommandBody body) {
    auto command = dump_command(body);
    if (!command) co_return engine::engine_error_response(command.error());
    co_return api::json_response(codec::encode_json(*command));
}

asio::awaitable<api::Response> database_handler(api::Call call, api::ImportDatabaseBody body) {
    auto service = co_await import_database(call.engine, std::move(body));
    if (!service) co_return engine::engine_error_response(service.error());
    co_return api::json_response(nlohmann::json{{"service", *service}});
}

} // namespace

// Paths need not be UTF-8 here: the answers replace what isn't with U+FFFD, and apply matches ids
// the same way, so such an item can still be chosen.
void add_routes(api::Router& router) {
    using api::http::verb;
    router.add(verb::get, "/v1/import/found", found_handler);
    api::add(router, verb::post, "/v1/import/plan", api::with_body<api::ImportBody>(plan_handler));
    api::add(router, verb::post, "/v1/import/apply", api::with_body<api::ImportBody>(apply_handler));
    api::add(router, verb::post, "/v1/import/dump-command", api::with_body<api::DumpCommandBody>(dump_command_handler));
    api::add(router, verb::post, "/v1/import/database", api::with_body<api::ImportDatabaseBody>(database_handler));
}

} // namespace wyvel::importer
