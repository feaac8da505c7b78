#include "core/logfiles/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/monitor_bodies.hpp"
#include "core/api/query.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/error_status.hpp"
#include "core/sites/link_folder.hpp"
#include "core/logfiles/site_log_file.hpp"


namespace wyvel::logfiles {
namespace {

using api::Call;
using api::Response;

constexpr std::size_t default_limit = 500;

asio::awaitable<Response> file_handler(Call call) {
    auto query = api::read_query_record<api::LogFileQuery>(call.query);
    if (!query) co_return std::move(query.error());
    if (!query->source) co_return api::error_response({"Say which log to read in `source`.", 400});
    if (query->offset.has_value() != query->head.has_value()) {
        co_return api::error_response({"Send `offset` and `head` together, as the last answer's cursor gave them.", 400});
    }
    std::optional<Cursor> cursor;
    if (query->offset) cursor = Cursor{*query->offset, *query->head};
    const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(query->limit.value_or(default_limit), 100000));
    auto page = co_await site_log_file(call.engine, *query->source, std::move(cursor), limit);
    if (!page) co_return engine::engine_error_response(page.error());
    co_return api::json_response(codec::encode_json(*page));
}

asio::awaitable<Response> list_handler(Call call) {
    auto site = sites::site_by_name(*call.engine, call.captures.at(0));
    if (!site) co_return engine::engine_error_response(site.error());
    auto list = [name = site->name, folder = site->folder] { return list_site_log_files(name, folder); };
    auto files = co_await run_blocking(std::move(list));
    if (!files) co_return api::error_response({files.error().message(), 500});
    co_return api::json_response(codec::encode_json(*files));
}

} // namespace

void add_routes(api::Router& router) {
    router.add(api::http::verb::get, "/v1/logs/file", file_handler);
    router.add(api::http::verb::get, "/v1/sites/{name}/log-files", list_handler);
}

} // namespace wyvel::logfiles
