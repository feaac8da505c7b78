#include "core/scratchpads/scratchpad_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/note_bodies.hpp"
#include "core/api/query.hpp"
#include "core/api/bodies/terminal_bodies.hpp"
#include "core/base/text/decimal_text.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/error_status.hpp"
#include "core/scratchpads/scratchpad_ops.hpp"

#include <fmt/format.h>

#include <limits>

namespace wyvel::scratchpads {
namespace {

using api::Call;
using api::Response;
namespace http = api::http;

template <class T>
Response answer(const engine::EngineResult<T>& result) {
    if (!result) return engine::engine_error_response(result.error());
    if constexpr (std::is_void_v<T>) return api::ok_response();
    else return api::json_response(codec::encode_json(*result));
}

asio::awaitable<Response> list_handler(Call call) {
    auto read = api::read_query_record<api::SiteQuery>(call.query);
    if (!read) co_return std::move(read.error());
    co_return api::json_response(codec::encode_json(list_site_scratchpads(scratchpads_state(*call.engine), read->site)));
}

asio::awaitable<Response> create_handler(Call call) {
    auto body = api::read_optional_json_body<api::ScratchpadBody>(call);
    if (!body) co_return std::move(body.error());
    api::ScratchpadBody given = body->value_or(api::ScratchpadBody{});
    co_return answer(co_await new_site_scratchpad(call.engine, call.captures.at(0), std::move(given.title),
                                                  std::move(given.code)));
}

asio::awaitable<Response> edit_handler(Call call, api::ScratchpadBody body) {
    co_return answer(edit_scratchpad(*call.engine, call.captures.at(0), body.title, body.code));
}

asio::awaitable<Response> close_handler(Call call) { co_return answer(remove_scratchpad(*call.engine, call.captures.at(0))); }

asio::awaitable<Response> run_handler(Call call) {
    auto body = api::read_optional_json_body<api::ScratchpadBody>(call);
    if (!body) co_return std::move(body.error());
    std::optional<std::string> code;
    if (*body) code = std::move((*body)->code);
    co_return answer(co_await run_scratchpad_api(call.engine, call.captures.at(0), std::move(code)));
}

asio::awaitable<Response> latest_handler(Call call) {
    auto latest = latest_scratchpad_run(*call.engine, call.captures.at(0));
    if (!latest) co_return engine::engine_error_response(latest.error());
    if (!*latest) co_return api::json_response(nlohmann::json(nullptr));
    co_return api::json_response(codec::encode_json(**latest));
}

asio::awaitable<Response> stop_handler(Call call) { co_return answer(stop_scratchpad(*call.engine, call.captures.at(0))); }

asio::awaitable<Response> history_handler(Call call) {
    auto history = co_await scratchpad_history(call.engine, call.captures.at(0));
    if (!history) co_return engine::engine_error_response(history.error());
    co_return api::json_text(http::status::ok, codec::write_sorted_json(*history));
}

asio::awaitable<Response> explain_handler(Call call) {
    const auto& text = call.captures.at(1);
    const auto dump = parse_unsigned_decimal(text, std::numeric_limits<std::uint64_t>::max());
    if (!dump) co_return api::error_response({fmt::format("Invalid URL: Cannot parse `{}` to a `u64`", text), 400});
    auto explained = co_await explain_scratchpad_dump(call.engine, call.captures.at(0), *dump);
    if (!explained) co_return engine::engine_error_response(explained.error());
    co_return api::json_response(monitor::explain::explain_to_json(*explained));
}

asio::awaitable<Response> driver_handler(Call call) {
    co_return answer(co_await site_scratchpad_driver(call.engine, call.captures.at(0)));
}

asio::awaitable<Response> run_code_handler(Call call, api::RunBody body) {
    co_return answer(co_await run_code_in_site(call.engine, call.captures.at(0), std::move(body), call.client_gone));
}

} // namespace

void add_routes(api::Router& router) {
    using http::verb;
    router.add(verb::get, "/v1/scratchpads", list_handler);
    router.add(verb::post, "/v1/sites/{name}/scratchpads", create_handler);
    router.add(verb::get, "/v1/sites/{name}/scratchpad-driver", driver_handler);
    api::add(router, verb::post, "/v1/sites/{name}/run", api::with_body<api::RunBody>(run_code_handler));
    api::add(router, verb::post, "/v1/scratchpads/{id}", api::with_body<api::ScratchpadBody>(edit_handler));
    router.add(verb::delete_, "/v1/scratchpads/{id}", close_handler);
    router.add(verb::post, "/v1/scratchpads/{id}/run", run_handler);
    router.add(verb::get, "/v1/scratchpads/{id}/run", latest_handler);
    router.add(verb::post, "/v1/scratchpads/{id}/stop", stop_handler);
    router.add(verb::get, "/v1/scratchpads/{id}/history", history_handler);
    router.add(verb::post, "/v1/scratchpads/{id}/dumps/{dump}/explain", explain_handler);
}

} // namespace wyvel::scratchpads
