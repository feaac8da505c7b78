#include "core/terminals/terminal_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/note_bodies.hpp"
#include "core/api/query.hpp"
#include "core/api/bodies/terminal_bodies.hpp"
#include "core/base/text/base64.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/engine_error.hpp"
#include "core/engine/error_status.hpp"
#include "core/terminals/terminal_registry.hpp"
#include "core/terminals/terminal_shell.hpp"
#include "core/terminals/terminals_of.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::terminals {
namespace {

using api::Call;
using api::Response;
namespace http = api::http;

// Route answers list a record's members by name (the live events keep the record's order).
Response info_response(const TerminalInfo& info) {
    return api::json_response(nlohmann::json(codec::encode_json(info)));
}

template <class T>
Response answer(const TerminalResult<T>& result) {
    if (!result) return engine::engine_error_response(engine::EngineError::terminal(result.error()));
    if constexpr (std::is_void_v<T>) return api::ok_response();
    else return info_response(*result);
}

Response engine_answer(const Result<engine::EngineResult<TerminalInfo>>& result) {
    if (!result || !*result) return engine::failed_or(result);
    return info_response(**result);
}

asio::awaitable<Response> list_handler(Call call) {
    auto query = api::read_query_record<api::SiteQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto list = nlohmann::json::array();
    for (const auto& info : list_terminals(*terminals_of(*call.engine), query->site))
        list.push_back(nlohmann::json(codec::encode_json(info)));
    co_return api::json_response(list);
}

asio::awaitable<Response> open_handler(Call call, api::SizeBody body) {
    auto work = [engine = call.engine, site = call.captures.at(0), body = std::move(body)] {
        return open_site_terminal(*engine, site, body.cols, body.rows, body.title);
    };
    co_return engine_answer(co_await run_blocking(std::move(work)));
}

asio::awaitable<Response> close_handler(Call call) {
    auto work = [registry = terminals_of(*call.engine), id = call.captures.at(0)] {
        return close_terminal(*registry, id);
    };
    auto closed = co_await run_blocking(std::move(work));
    if (!closed) co_return api::error_response({closed.error().message(), 500});
    co_return answer(*closed);
}

asio::awaitable<Response> output_handler(Call call) {
    auto output = terminal_output(*terminals_of(*call.engine), call.captures.at(0));
    if (!output) co_return answer(TerminalResult<void>(std::unexpected(output.error())));
    nlohmann::ordered_json out{{"data", base64_encode(output->first)}, {"seq", output->second}};
    co_return api::json_response(out);
}

asio::awaitable<Response> input_handler(Call call, api::InputBody body) {
    auto bytes = base64_decode_strict(body.data);
    if (!bytes) co_return api::error_response({"Send the input as base64: " + bytes.error(), 400});
    auto work = [registry = terminals_of(*call.engine), id = call.captures.at(0), bytes = std::move(*bytes)] {
        return write_terminal_input(*registry, id, bytes);
    };
    auto written = co_await run_blocking(std::move(work));
    if (!written) co_return api::error_response({written.error().message(), 500});
    co_return answer(*written);
}

asio::awaitable<Response> resize_handler(Call call, api::SizeBody body) {
    co_return answer(resize_terminal(*terminals_of(*call.engine), call.captures.at(0), body.cols, body.rows));
}

asio::awaitable<Response> rename_handler(Call call, api::TitleBody body) {
    auto id = call.captures.at(0);
    auto work = [registry = terminals_of(*call.engine), id, title = std::move(body.title)] {
        return rename_terminal(*registry, id, title);
    };
    // Renaming saves the records, which may write a file.
    auto renamed = co_await run_blocking(std::move(work));
    if (!renamed) co_return api::error_response({renamed.error().message(), 500});
    co_return answer(*renamed);
}

asio::awaitable<Response> seen_handler(Call call) {
    co_return answer(mark_terminal_seen(*terminals_of(*call.engine), call.captures.at(0)));
}

asio::awaitable<Response> restart_handler(Call call) {
    auto work = [engine = call.engine, id = call.captures.at(0)] { return restart_site_terminal(*engine, id); };
    co_return engine_answer(co_await run_blocking(std::move(work)));
}

} // namespace

void add_routes(api::Router& router) {
    using http::verb;
    router.add(verb::get, "/v1/terminals", list_handler);
    api::add(router, verb::post, "/v1/sites/{name}/terminals", api::with_body<api::SizeBody>(open_handler));
    router.add(verb::delete_, "/v1/terminals/{id}", close_handler);
    router.add(verb::get, "/v1/terminals/{id}/output", output_handler);
    api::add(router, verb::post, "/v1/terminals/{id}/input", api::with_body<api::InputBody>(input_handler));
    api::add(router, verb::post, "/v1/terminals/{id}/resize", api::with_body<api::SizeBody>(resize_handler));
    api::add(router, verb::post, "/v1/terminals/{id}/rename", api::with_body<api::TitleBody>(rename_handler));
    router.add(verb::post, "/v1/terminals/{id}/seen", seen_handler);
    router.add(verb::post, "/v1/terminals/{id}/restart", restart_handler);
}

} // namespace wyvel::terminals
