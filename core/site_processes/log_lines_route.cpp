#include "core/site_processes/log_lines_route.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies/monitor_bodies.hpp"
#include "core/api/query.hpp"
#include "core/api/router.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/error_status.hpp"
#include "core/logfiles/site_log_file.hpp"

#include <algorithm>

namespace wyvel::site_processes {
namespace {

asio::awaitable<api::Response> log_lines_handler(api::Call call) {
    auto query = api::read_query_record<api::ListQuery>(call.query);
    if (!query) co_return std::move(query.error());
    if (!query->source) co_return api::error_response({"source is required", 400});
    const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(query->limit.value_or(default_log_lines),
                                                                         max_log_lines));
    // A site's log file answers its tail, as the file route's first page without the cursor.
    if (query->source->size() > 4 && query->source->starts_with("file:")) {
        auto page = co_await logfiles::site_log_file(call.engine, *query->source, std::nullopt, limit);
        if (!page) co_return engine::engine_error_response(page.error());
        // Members in byte order of their names, as the process lines below.
        co_return api::json_response(nlohmann::json(codec::encode_json(page->lines)));
    }
    std::vector<supervisor::LogLine> lines;
    if (logs_of(*call.engine)) lines = logs_of(*call.engine)->recent(*query->source, limit);
    co_return api::json_response(log_lines_json(lines));
}

} // namespace

nlohmann::json log_lines_json(const std::vector<supervisor::LogLine>& lines) {
    auto out = nlohmann::json::array();
    for (const auto& line : lines) {
        out.push_back({{"atMs", line.at_ms},
                       {"seq", line.seq},
                       {"source", line.source},
                       {"stream", supervisor::log_stream_text(line.stream)},
                       {"text", line.text}});
    }
    return out;
}

void add_log_lines_route(api::Router& router) {
    router.add(api::http::verb::get, "/v1/logs", log_lines_handler);
}

} // namespace wyvel::site_processes
