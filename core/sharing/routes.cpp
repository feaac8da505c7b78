// Routes of sharing: the settings, connecting and disconnecting the user's domain, this computer's
// public address, and sharing a site.
#include "core/config/sharing_settings.hpp"
#include "core/sharing/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/project_bodies.hpp"
#include "core/api/bodies/share_bodies.hpp"
#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/config.hpp"
#include "core/downloads/http_client.hpp"
#include "core/downloads/publishers.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/error_status.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/sharing/named_domain.hpp"
#include "core/sharing/shares.hpp"
#include "core/sharing/sharing_of.hpp"
#include "core/sharing/sharing_settings.hpp"
#include "core/sharing/sharing_state.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"

namespace wyvel::sharing {
namespace {

constexpr std::string_view log_target = "wyvel::sharing";

asio::awaitable<api::Response> post_sharing(api::Call call) {
    auto body = api::read_free_json_body(call);
    if (!body) co_return std::move(body.error());
    auto change = read_sharing_change(engine::sharing_snapshot(*call.engine), *body);
    if (!change) co_return engine::engine_error_response(change.error());
    auto set = [engine = call.engine, change = std::move(*change)]() mutable {
        return set_sharing_settings(*engine, std::move(change));
    };
    auto done = co_await run_blocking(std::move(set));
    if (!done || !*done) co_return engine::failed_or(done);
    co_return api::ok_response();
}

asio::awaitable<api::Response> post_zones(api::Call, api::TokenBody body) {
    auto zones = co_await token_zones(std::move(body.token));
    if (!zones) co_return engine::engine_error_response(zones.error());
    co_return api::json_response(codec::encode_json(*zones));
}

asio::awaitable<api::Response> get_my_ip(api::Call) {
    downloads::HttpRequest request;
    request.url = downloads::publishers().origins.tunnel_trace + "/cdn-cgi/trace";
    request.error_answers = true;
    request.max_body = 64 * 1024;
    auto text = std::make_shared<std::string>();
    auto on_head = [](const downloads::HttpHead&) { return true; };
    auto on_chunk = [text](std::string_view chunk) {
        text->append(chunk);
        return true;
    };
    auto got = co_await downloads::http_request(downloads::http_client(), std::move(request), on_head, on_chunk);
    if (!got) co_return api::error_response({"Couldn't reach Cloudflare", 500});
    if (!is_utf8(*text)) co_return api::error_response({"The trace page isn't valid UTF-8", 500});
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
        if (line.starts_with("ip=")) co_return api::json_response(codec::encode_json(api::PublicAddress{std::string(line.substr(3))}));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    co_return api::error_response({"Cloudflare didn't say", 500});
}

asio::awaitable<api::Response> post_domain(api::Call call, api::TokenBody body) {
    auto connected = co_await connect_domain(call.engine, std::move(body));
    if (!connected) co_return engine::engine_error_response(connected.error());
    co_return api::ok_response();
}

asio::awaitable<api::Response> delete_domain(api::Call call) {
    auto engine = call.engine;
    for (auto& site : named_share_sites(*engine)) co_await end_share(engine, std::move(site));
    if (sharing_of(*engine) && sharing_of(*engine)->stop_domain_webhooks)
        co_await sharing_of(*engine)->stop_domain_webhooks(engine);
    if (supervisor_of(*engine))
        co_await supervisor::stop_named_process(supervisor_of(*engine), std::string(named_tunnel_key));

    auto read = [engine] { return read_sharing_secrets(*engine).record.api_token; };
    auto token = co_await run_blocking(std::move(read));
    const auto domain = engine::sharing_snapshot(*engine).domain;
    if (token && *token && domain) {
        if (auto client = new_cloudflare_client(**token)) {
            auto deleted = co_await delete_cloudflare_tunnel(*client, domain->account_id, domain->tunnel_id);
            if (!deleted) log::warn(log_target, "couldn't delete the tunnel", {{"error", deleted.error()}});
        }
    }

    auto forget = [engine]() -> engine::EngineResult<void> {
        auto forgotten = change_sharing_secrets(*engine, [](config::SharingSecrets& secrets) {
            secrets.api_token.reset();
            secrets.tunnel_token.reset();
        });
        if (!forgotten) return std::unexpected(std::move(forgotten.error()));
        auto saved = engine::change_settings(*engine, [](config::Config& config) {
            config.sharing->domain.reset();
            config.sharing->use_domain = false;
        });
        if (!saved) return saved;
        sites::refresh_sites(*engine);
        return {};
    };
    auto done = co_await run_blocking(std::move(forget));
    if (!done || !*done) co_return engine::failed_or(done);
    co_return api::ok_response();
}

asio::awaitable<api::Response> post_site_share(api::Call call) {
    auto site = sites::site_by_name(*call.engine, call.captures.at(0));
    if (!site) co_return engine::engine_error_response(site.error());
    auto shared = co_await share_site(call.engine, std::move(*site));
    if (!shared) co_return engine::engine_error_response(shared.error());
    co_return api::ok_response();
}

// Ending a share never fails, whether or not the name is a site or shared.
asio::awaitable<api::Response> post_site_unshare(api::Call call) {
    co_await end_share(call.engine, call.captures.at(0));
    co_return api::ok_response();
}

} // namespace

void add_routes(api::Router& router) {
    router.add(api::http::verb::post, "/v1/sharing", post_sharing, api::RouteOptions{.json_body = true});
    api::add(router, api::http::verb::post, "/v1/sharing/zones", api::with_body<api::TokenBody>(post_zones));
    router.add(api::http::verb::get, "/v1/sharing/my-ip", get_my_ip);
    api::add(router, api::http::verb::post, "/v1/sharing/domain", api::with_body<api::TokenBody>(post_domain));
    router.add(api::http::verb::delete_, "/v1/sharing/domain", delete_domain);
    router.add(api::http::verb::post, "/v1/sites/{name}/share", post_site_share);
    router.add(api::http::verb::post, "/v1/sites/{name}/unshare", post_site_unshare);
}

} // namespace wyvel::sharing
