#include "core/logfiles/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies/monitor_bodies.hpp"
#include "core/api/query.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/error_status.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/logfiles/site_log_file.hpp"
#include "core/sites/site.hpp"
#include "core/supervisor/supervisor.hpp"


namespace wyvel::logfiles {
namespace {

using api::Call;
using api::Response;

constexpr std::size_t default_limit = 500;

asio::awaitable<Response> file_handler(Call call) {
    auto query = api::read_query_record<api::LogFileQuery>(call.query);
    if (!query) co_return std::move(query.error());
    if (!query->source) co_return api::error_response({"source is required", 400});
    // Half a cursor can't tell whether the file is still the same one: it reads the tail again.
    std::optional<Cursor> cursor;
    if (query->offset && query->head) cursor = Cursor{*query->offset, *query->head};
    const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(query->limit.value_or(default_limit), 100000));
    auto page = co_await site_log_file(call.engine, *query->source, std::move(cursor), limit);
    if (!page) co_return engine::engine_error_response(page.error());
    // Members in byte order of their names, at every level.
    co_return api::json_response(nlohmann::json(codec::encode_json(*page)));
}

asio::awaitable<Response> list_handler(Call call) {
    auto site = sites::site_by_name(*call.engine, call.captures.at(0));
    if (!site) co_return engine::engine_error_response(site.error());
    auto list = [name = site->name, folder = site->folder] { return list_site_log_files(name, folder); };
    auto files = co_await run_blocking(std::move(list));
    if (!files) co_return api::error_response({files.error().message(), 500});
    // Built as a value, so each file's members come by name.
    co_return api::json_response(nlohmann::json(codec::encode_json(*files)));
}

// The log sources whose recent lines the daemon holds: their ids, or with `detail` whether each
// one's process runs and the times of its lines.
asio::awaitable<Response> sources_handler(Call call) {
    auto query = api::read_query_record<api::LogSourcesQuery>(call.query);
    if (!query) co_return std::move(query.error());
    std::vector<supervisor::LogSourceSpan> spans;
    if (logs_of(*call.engine)) spans = logs_of(*call.engine)->sources();
    auto out = nlohmann::json::array();
    if (query->detail.value_or(0) == 0) {
        for (const auto& span : spans) out.push_back(span.id);
        co_return api::json_response(out);
    }
    using Kind = supervisor::ProcessStatus::Kind;
    for (const auto& span : spans) {
        const auto status = supervisor_of(*call.engine) ? supervisor_of(*call.engine)->process_status(span.id)
                                                        : supervisor::ProcessStatus{};
        const bool live = status.kind == Kind::starting || status.kind == Kind::running || status.kind == Kind::restarting;
        out.push_back({{"id", span.id},
                       {"live", live},
                       {"tunnel", span.id.starts_with("pair:") || span.id.starts_with("share:")},
                       {"firstAtMs", span.first_at_ms},
                       {"lastAtMs", span.last_at_ms}});
    }
    co_return api::json_response(out);
}

} // namespace

void add_routes(api::Router& router) {
    router.add(api::http::verb::get, "/v1/logs/sources", sources_handler);
    router.add(api::http::verb::get, "/v1/logs/file", file_handler);
    router.add(api::http::verb::get, "/v1/sites/{name}/log-files", list_handler);
}

} // namespace wyvel::logfiles
