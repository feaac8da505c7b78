#include "core/sharing/provider_client.hpp"

#include "core/base/utf8.hpp"
#include "core/codec/json_value.hpp"
#include "core/downloads/http_client.hpp"
#include "core/downloads/publishers.hpp"

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <memory>

namespace wyvel::sharing {
namespace {

constexpr std::string_view unreachable_text = "Couldn't reach Cloudflare. Check your internet connection.";
constexpr std::string_view odd_id_text = "Cloudflare answered with an id Quenlo doesn't accept";
constexpr std::uint64_t max_answer_bytes = 4 * 1024 * 1024;

std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The `id` of the first element of a result list.
std::optional<std::string> first_id(const nlohmann::json& result) {
    if (!result.is_array() || result.empty()) return std::nullopt;
    return text_member(result.front(), "id");
}

std::vector<std::string> error_messages(const nlohmann::json& envelope) {
    std::vector<std::string> messages;
    if (!envelope.is_object()) return messages;
    auto errors = envelope.find("errors");
    if (errors == envelope.end() || !errors->is_array()) return messages;
    for (const auto& error : *errors)
        if (auto message = text_member(error, "message")) messages.push_back(std::move(*message));
    return messages;
}

std::unexpected<std::string> odd_id() { return std::unexpected(std::string(odd_id_text)); }

} // namespace

bool is_provider_id(std::string_view text) {
    return text.size() == 32 && std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_tunnel_id(std::string_view text) {
    if (is_provider_id(text)) return true;
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex) return false;
    }
    return true;
}

bool is_tunnel_name(std::string_view text) {
    return !text.empty() && text.size() <= 63 &&
           std::ranges::all_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool is_host_name(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    std::size_t label = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (label == 0 || label > 63 || text[i - 1] == '-' || text[i - label] == '-') return false;
            label = 0;
            continue;
        }
        const char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
        ++label;
    }
    return true;
}

ProviderResult<CloudflareClient> new_cloudflare_client(std::string_view token) {
    return CloudflareClient{std::string(trim_unicode_space(token)), downloads::publishers().origins.tunnel_api};
}

std::string refusal_text(unsigned status, const std::vector<std::string>& messages) {
    const auto joined = fmt::format("{}", fmt::join(messages, "; "));
    if (status == 401 || status == 403)
        return fmt::format("Cloudflare refused the token: {}. It needs Account › Cloudflare Tunnel › Edit, Zone › DNS › "
                           "Edit and Zone › Zone › Read.",
                           joined);
    if (!messages.empty()) return joined;
    namespace http = boost::beast::http;
    const auto known = http::int_to_status(status);
    const std::string reason = known == http::status::unknown ? "<unknown status code>"
                                                              : std::string(http::obsolete_reason(known));
    return fmt::format("Cloudflare answered {} {}", status, reason);
}

asio::awaitable<ProviderResult<nlohmann::json>> cloudflare_api_call(CloudflareClient client, std::string method,
                                                                    std::string path,
                                                                    std::optional<nlohmann::json> body) {
    downloads::HttpRequest request;
    request.url = client.base + path;
    if (method != "GET") request.method = method;
    request.headers = {{"Authorization", "Bearer " + client.token}};
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body->dump();
    }
    request.error_answers = true;
    request.max_body = max_answer_bytes;
    auto status = std::make_shared<unsigned>(0);
    auto text = std::make_shared<std::string>();
    auto on_head = [status](const downloads::HttpHead& head) {
        *status = head.status;
        return true;
    };
    auto on_chunk = [text](std::string_view chunk) {
        text->append(chunk);
        return true;
    };
    const auto off = downloads::downloads_off_text(request.url);
    auto sent = co_await downloads::http_request(downloads::http_client(), std::move(request), on_head, on_chunk);
    if (!sent) co_return std::unexpected(off ? "Couldn't reach Cloudflare. " + *off : std::string(unreachable_text));
    auto envelope = codec::parse_json(*text).value_or(nullptr);
    if (envelope.is_object()) {
        auto success = envelope.find("success");
        if (success != envelope.end() && success->is_boolean() && success->get<bool>()) {
            auto result = envelope.find("result");
            co_return result == envelope.end() ? nlohmann::json(nullptr) : *result;
        }
    }
    co_return std::unexpected(refusal_text(*status, error_messages(envelope)));
}

asio::awaitable<ProviderResult<void>> verify_cloudflare_token(CloudflareClient client) {
    auto result = co_await cloudflare_api_call(std::move(client), "GET", "/user/tokens/verify");
    if (!result) co_return std::unexpected(std::move(result.error()));
    if (auto status = text_member(*result, "status"); status && *status != "active")
        co_return std::unexpected(fmt::format("This token is {}", *status));
    co_return ProviderResult<void>{};
}

asio::awaitable<ProviderResult<std::vector<api::CloudflareZone>>> list_cloudflare_zones(CloudflareClient client) {
    auto result = co_await cloudflare_api_call(std::move(client), "GET", "/zones?per_page=50&status=active");
    if (!result) co_return std::unexpected(std::move(result.error()));
    std::vector<api::CloudflareZone> zones;
    if (!result->is_array()) co_return zones;
    for (const auto& zone : *result) {
        auto id = text_member(zone, "id");
        auto name = text_member(zone, "name");
        std::optional<std::string> account;
        if (zone.is_object() && zone.contains("account")) account = text_member(zone["account"], "id");
        if (!id || !name || !account) continue;
        // Their ids go into request paths later: only the provider's own form is taken.
        if (!is_provider_id(*id) || !is_provider_id(*account) || !is_host_name(*name)) continue;
        zones.push_back({std::move(*id), std::move(*name), std::move(*account)});
    }
    co_return zones;
}

asio::awaitable<ProviderResult<std::optional<std::string>>> find_cloudflare_tunnel(CloudflareClient client,
                                                                                   std::string account,
                                                                                   std::string name) {
    if (!is_provider_id(account) || !is_tunnel_name(name)) co_return odd_id();
    auto result = co_await cloudflare_api_call(
        std::move(client), "GET", fmt::format("/accounts/{}/cfd_tunnel?is_deleted=false&name={}", account, name));
    if (!result) co_return std::unexpected(std::move(result.error()));
    auto id = first_id(*result);
    if (id && !is_tunnel_id(*id)) co_return odd_id();
    co_return id;
}

asio::awaitable<ProviderResult<std::string>> create_cloudflare_tunnel(CloudflareClient client, std::string account,
                                                                      std::string name) {
    if (!is_provider_id(account)) co_return odd_id();
    nlohmann::json body = {{"name", name}, {"config_src", "cloudflare"}};
    auto result = co_await cloudflare_api_call(std::move(client), "POST", fmt::format("/accounts/{}/cfd_tunnel", account),
                                               std::move(body));
    if (!result) co_return std::unexpected(std::move(result.error()));
    auto id = text_member(*result, "id");
    if (!id) co_return std::unexpected(std::string("Cloudflare didn't return the tunnel"));
    if (!is_tunnel_id(*id)) co_return odd_id();
    co_return std::move(*id);
}

asio::awaitable<ProviderResult<std::string>> cloudflare_tunnel_token(CloudflareClient client, std::string account,
                                                                     std::string tunnel) {
    if (!is_provider_id(account) || !is_tunnel_id(tunnel)) co_return odd_id();
    auto result = co_await cloudflare_api_call(std::move(client), "GET",
                                               fmt::format("/accounts/{}/cfd_tunnel/{}/token", account, tunnel));
    if (!result) co_return std::unexpected(std::move(result.error()));
    if (!result->is_string()) co_return std::unexpected(std::string("Cloudflare didn't return the tunnel token"));
    co_return result->get<std::string>();
}

asio::awaitable<ProviderResult<void>> put_tunnel_ingress(CloudflareClient client, std::string account,
                                                         std::string tunnel, std::uint16_t port) {
    if (!is_provider_id(account) || !is_tunnel_id(tunnel)) co_return odd_id();
    nlohmann::json body = {
        {"config", {{"ingress", nlohmann::json::array({{{"service", fmt::format("http://127.0.0.1:{}", port)}}})}}}};
    auto result = co_await cloudflare_api_call(
        std::move(client), "PUT", fmt::format("/accounts/{}/cfd_tunnel/{}/configurations", account, tunnel),
        std::move(body));
    if (!result) co_return std::unexpected(std::move(result.error()));
    co_return ProviderResult<void>{};
}

asio::awaitable<ProviderResult<std::optional<std::string>>> find_dns_record(CloudflareClient client, std::string zone,
                                                                            std::string host) {
    if (!is_host_name(host))
        co_return std::unexpected(fmt::format("{} isn't a name Cloudflare can serve: use letters, numbers and dashes", host));
    if (!is_provider_id(zone)) co_return odd_id();
    auto result = co_await cloudflare_api_call(std::move(client), "GET",
                                               fmt::format("/zones/{}/dns_records?type=CNAME&name={}", zone, host));
    if (!result) co_return std::unexpected(std::move(result.error()));
    auto id = first_id(*result);
    if (id && !is_provider_id(*id)) co_return odd_id();
    co_return id;
}

asio::awaitable<ProviderResult<void>> put_dns_record(CloudflareClient client, std::string zone, std::string host,
                                                     std::string tunnel) {
    auto found = co_await find_dns_record(client, zone, host);
    if (!found) co_return std::unexpected(std::move(found.error()));
    nlohmann::json body = {{"type", "CNAME"},
                           {"name", host},
                           {"content", fmt::format("{}.{}", tunnel, tunnel_host_suffix)},
                           {"proxied", true},
                           {"comment", "Shared from Quenlo"}};
    const bool replace = found->has_value();
    const std::string path = replace ? fmt::format("/zones/{}/dns_records/{}", zone, **found)
                                     : fmt::format("/zones/{}/dns_records", zone);
    auto result = co_await cloudflare_api_call(std::move(client), replace ? "PUT" : "POST", path, std::move(body));
    if (!result) co_return std::unexpected(std::move(result.error()));
    co_return ProviderResult<void>{};
}

asio::awaitable<ProviderResult<void>> delete_dns_record(CloudflareClient client, std::string zone, std::string host) {
    auto found = co_await find_dns_record(client, zone, host);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return ProviderResult<void>{};
    auto result =
        co_await cloudflare_api_call(std::move(client), "DELETE", fmt::format("/zones/{}/dns_records/{}", zone, **found));
    if (!result) co_return std::unexpected(std::move(result.error()));
    co_return ProviderResult<void>{};
}

asio::awaitable<ProviderResult<void>> delete_cloudflare_tunnel(CloudflareClient client, std::string account,
                                                               std::string tunnel) {
    if (!is_provider_id(account) || !is_tunnel_id(tunnel)) co_return odd_id();
    auto result = co_await cloudflare_api_call(std::move(client), "DELETE",
                                               fmt::format("/accounts/{}/cfd_tunnel/{}", account, tunnel));
    if (!result) co_return std::unexpected(std::move(result.error()));
    co_return ProviderResult<void>{};
}

} // namespace wyvel::sharing
