// Routes of sites: parking and linking folders, and pinning.
#include "core/sites/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/error_status.hpp"
#include "core/platform/files.hpp"
#include "core/sites/link_folder.hpp"
#include "core/sites/parked_folders.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_registry.hpp"


namespace wyvel::sites {

// The folder of POST /v1/park and /v1/forget.
struct PathBody {
    std::string path;
};
BOOST_DESCRIBE_STRUCT(PathBody, (), (path))

// POST /v1/link: the name as the user typed it and the folder to serve.
struct LinkBody {
    std::string name;
    std::string path;
};
BOOST_DESCRIBE_STRUCT(LinkBody, (), (name, path))

} // namespace wyvel::sites

template <>
struct wyvel::codec::Options<wyvel::sites::PathBody> {
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::sites::LinkBody> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}, {.member = "path", .required = true}};
};

namespace wyvel::sites {
namespace {

namespace fs = std::filesystem;

asio::awaitable<api::Response> park_handler(api::Call call, PathBody body) {
    auto park = [engine = call.engine, folder = platform::expand_home_prefix(body.path)] { return park_folder(*engine, folder); };
    auto parked = co_await run_blocking(std::move(park));
    if (!parked || !*parked) co_return engine::failed_or(parked);
    co_return api::ok_response();
}

asio::awaitable<api::Response> forget_handler(api::Call call, PathBody body) {
    auto forgotten = co_await forget_parked_folder(call.engine, platform::expand_home_prefix(body.path));
    if (!forgotten) co_return engine::engine_error_response(forgotten.error());
    co_return api::ok_response();
}

asio::awaitable<api::Response> link_handler(api::Call call, LinkBody body) {
    auto link = [engine = call.engine, name = body.name, folder = platform::expand_home_prefix(body.path)] {
        return add_site_from_folder(*engine, name, folder);
    };
    auto linked = co_await run_blocking(std::move(link));
    if (!linked || !*linked) co_return engine::failed_or(linked);
    const auto& site = **linked;
    // Members in ascending name order.
    nlohmann::ordered_json answer{
        {"domain", site.domain}, {"name", site.name}, {"ok", true}, {"secure", site.settings.secure}};
    co_return api::json_response(answer);
}

asio::awaitable<api::Response> pinned_handler(api::Call call, api::PinnedBody body) {
    if (body.pinned && !site_exists(*call.engine, body.site)) {
        co_return engine::engine_error_response(engine::EngineError::no_site(body.site));
    }
    auto changed = engine::change_settings(*call.engine, [&body](config::Config& config) {
        auto& pins = config.preferences.pinned_sites;
        std::erase(pins, body.site);
        if (body.pinned) pins.push_back(body.site);
    });
    if (!changed) co_return engine::engine_error_response(changed.error());
    engine::emit_state_changed(*call.engine);
    const auto pins = engine::config_snapshot(*call.engine).preferences.pinned_sites;
    co_return api::json_response(nlohmann::ordered_json{{"pinnedSites", pins}});
}

} // namespace

void add_routes(api::Router& router) {
    api::add(router, api::http::verb::post, "/v1/preferences/pinned", api::with_body<api::PinnedBody>(pinned_handler));
    api::add(router, api::http::verb::post, "/v1/park", api::with_body<PathBody>(park_handler));
    api::add(router, api::http::verb::post, "/v1/forget", api::with_body<PathBody>(forget_handler));
    api::add(router, api::http::verb::post, "/v1/link", api::with_body<LinkBody>(link_handler));
}

} // namespace wyvel::sites
