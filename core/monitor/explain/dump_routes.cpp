#include "core/monitor/explain/dump_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/base/text/decimal_text.hpp"
#include "core/config/config.hpp"
#include "core/engine/error_status.hpp"
#include "core/engine/operations.hpp"
#include "core/monitor/agents/agent_files.hpp"
#include "core/monitor/collector.hpp"
#include "core/monitor/explain/explain_runner.hpp"
#include "core/monitor/monitor_of.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site_registry.hpp"

#include <fmt/format.h>

#include <limits>

namespace wyvel::monitor::explain {
namespace {

using api::Call;
using api::Response;

std::optional<Dump> find_dump(DumpBuffer& buffer, std::uint64_t id) {
    std::lock_guard lock(buffer.lock);
    for (const auto& d : buffer.entries)
        if (d.id == id) return d;
    return std::nullopt;
}

asio::awaitable<Response> explain_handler(Call call) {
    const auto& text = call.captures.at(0);
    const auto id = parse_unsigned_decimal(text, std::numeric_limits<std::uint64_t>::max());
    if (!id)
        co_return api::error_response({fmt::format("Invalid URL: Cannot parse `{}` to a `u64`", text), 400});
    std::optional<Dump> dump;
    if (monitor_of(*call.engine)) dump = find_dump(monitor_of(*call.engine)->dumps, *id);
    if (!dump)
        co_return api::error_response(
            {"That query isn't kept any more. Run the page or command again, then explain the new one.", 400});
    if (dump->kind != "query") co_return api::error_response({"Only queries from Laravel apps can be explained.", 400});
    if (!dump->query)
        co_return api::error_response({"Quenlo didn't keep what Explain needs for this query: its SQL or its values pass 64 KB. "
                                       "Run it with fewer values, like a smaller batch, then explain the new one.",
                                       400});
    std::optional<sites::Site> site;
    if (auto found = sites::site_by_name(*call.engine, dump->site)) site = std::move(*found);
    auto explained = co_await explain_dumped_query(std::move(site), call.engine, *dump->query);
    if (!explained) co_return engine::engine_error_response(explained.error());
    co_return api::json_response(explain_to_json(*explained));
}

// The live switch changes only once the setting is saved.
asio::awaitable<Response> capture_handler(Call call, api::EnabledBody body) {
    auto saved = engine::change_settings(*call.engine, [&](config::Config& c) { c.capture_dumps = body.enabled; });
    if (!saved) co_return engine::engine_error_response(saved.error());
    if (monitor_of(*call.engine)) monitor_of(*call.engine)->dumps.enabled = body.enabled;
    engine::emit_state_changed(*call.engine);
    co_return api::ok_response();
}

asio::awaitable<Response> laravel_handler(Call call, api::EnabledBody body) {
    auto saved = engine::change_settings(*call.engine, [&](config::Config& c) { c.laravel_details = body.enabled; });
    if (!saved) co_return engine::engine_error_response(saved.error());
    auto engine = call.engine;
    auto rewrite = [engine]() -> Status {
        sites::refresh_sites(*engine);
        return write_laravel_provider(*engine);
    };
    auto written = co_await run_blocking(std::move(rewrite));
    if (!written) co_return engine::engine_error_response(engine::EngineError::other(written.error().message()));
    engine::emit_state_changed(*call.engine);
    co_return api::ok_response();
}

} // namespace

void add_routes(api::Router& router) {
    using api::http::verb;
    router.add(verb::post, "/v1/dumps/{id}/explain", explain_handler);
    api::add(router, verb::post, "/v1/dumps/capture", api::with_body<api::EnabledBody>(capture_handler));
    api::add(router, verb::post, "/v1/dumps/laravel", api::with_body<api::EnabledBody>(laravel_handler));
}

} // namespace wyvel::monitor::explain
