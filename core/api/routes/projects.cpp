// Routes of projects, sharing and import; each arrives with its feature.
#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/api/error_status.hpp"
#include "core/api/routes.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine.hpp"
#include "core/sites/link_folder.hpp"
#include "core/sites/parked_folders.hpp"

#include <cstdlib>

namespace wyvel::api {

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

} // namespace wyvel::api

template <>
struct wyvel::codec::Options<wyvel::api::PathBody> {
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::api::LinkBody> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}, {.member = "path", .required = true}};
};

namespace wyvel::api {
namespace {

namespace fs = std::filesystem;

// Only a leading "~/" stands for the home folder; "~" alone or "~\" stay as they are.
fs::path expand_tilde(const std::string& text) {
    const char* home = std::getenv("HOME");
    if (text.size() > 1 && text.starts_with("~/") && home && *home) return fs::path(home) / text.substr(2);
    return fs::path(text);
}

asio::awaitable<Response> park_handler(Call call, PathBody body) {
    auto park = [engine = call.engine, folder = expand_tilde(body.path)] { return sites::park_folder(*engine, folder); };
    auto parked = co_await run_blocking(std::move(park));
    if (!parked || !*parked) co_return failed_or(parked);
    co_return ok_response();
}

asio::awaitable<Response> forget_handler(Call call, PathBody body) {
    auto forgotten = co_await sites::forget_parked_folder(call.engine, expand_tilde(body.path));
    if (!forgotten) co_return engine_error_response(forgotten.error());
    co_return ok_response();
}

asio::awaitable<Response> link_handler(Call call, LinkBody body) {
    auto link = [engine = call.engine, name = body.name, folder = expand_tilde(body.path)] {
        return sites::add_site_from_folder(*engine, name, folder);
    };
    auto linked = co_await run_blocking(std::move(link));
    if (!linked || !*linked) co_return failed_or(linked);
    const auto& site = **linked;
    // Members in ascending name order.
    nlohmann::ordered_json answer{
        {"domain", site.domain}, {"name", site.name}, {"ok", true}, {"secure", site.settings.secure}};
    co_return json_response(answer);
}

} // namespace

void add_project_routes(Router& router) {
    add(router, http::verb::post, "/v1/park", with_body<PathBody>(park_handler));
    add(router, http::verb::post, "/v1/forget", with_body<PathBody>(forget_handler));
    add(router, http::verb::post, "/v1/link", with_body<LinkBody>(link_handler));
}

} // namespace wyvel::api
