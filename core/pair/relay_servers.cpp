#include "core/pair/relay_servers.hpp"

#include "core/codec/json_codec.hpp"
#include "core/codec/json_value.hpp"
#include "core/downloads/http_client.hpp"
#include "core/downloads/publishers.hpp"

#include <boost/beast/http/status.hpp>

#include <fmt/format.h>

#include <variant>

namespace wyvel::pair {

namespace {

std::string relay_api() {
    const auto& overridden = downloads::publishers().relay_api;
    return overridden.empty() ? std::string("https://rtc.live.cloudflare.com") : overridden;
}

std::string status_text(unsigned status) {
    namespace http = boost::beast::http;
    const auto known = http::int_to_status(status);
    const std::string reason =
        known == http::status::unknown ? std::string("<unknown status code>") : std::string(http::obsolete_reason(known));
    return fmt::format("{} {}", status, reason);
}

} // namespace

std::expected<std::vector<IceServer>, std::string> read_minted_servers(std::string_view body) {
    auto doc = codec::parse_json(body).value_or(nullptr);
    if (!doc.is_object()) return std::unexpected(std::string("expected a JSON object"));
    auto found = doc.find("iceServers");
    if (found == doc.end()) return std::unexpected(std::string("missing field `iceServers`"));
    std::vector<IceServer> servers;
    if (auto one = codec::decode_json_value<IceServer>(*found)) servers.push_back(std::move(*one));
    else if (auto many = codec::decode_json_value<std::vector<IceServer>>(*found)) servers = std::move(*many);
    else return std::unexpected(std::string("data did not match any variant of untagged enum MintedServers"));
    std::vector<IceServer> kept;
    for (auto& server : servers) {
        if (server.username.empty()) continue;
        std::erase_if(server.urls, [](const std::string& url) { return url.find(":53") != std::string::npos; });
        if (!server.urls.empty()) kept.push_back(std::move(server));
    }
    return kept;
}

asio::awaitable<std::expected<std::vector<IceServer>, std::string>> mint_relay_servers(config::TurnKey key) {
    downloads::HttpRequest request;
    request.url = relay_api() + "/v1/turn/keys/" + key.id + "/credentials/generate-ice-servers";
    request.method = "POST";
    request.headers = {{"Authorization", "Bearer " + key.token}, {"Content-Type", "application/json"}};
    request.body = R"({"ttl":86400})";
    request.error_answers = true;
    unsigned status = 0;
    std::string body;
    auto on_head = [&status](const downloads::HttpHead& head) {
        status = head.status;
        return true;
    };
    auto on_chunk = [&body, &status](std::string_view piece) {
        if (status >= 200 && status < 300) body.append(piece);
        return true;
    };
    auto sent = co_await downloads::http_request(downloads::http_client(), std::move(request), on_head, on_chunk);
    if (!sent) {
        if (sent.error().status != 0) status = sent.error().status;
        else co_return std::unexpected("Couldn't reach Cloudflare: " + sent.error().message);
    }
    if (status == 401 || status == 403)
        co_return std::unexpected(std::string("Cloudflare refused the TURN key. Check the Key ID and Key token."));
    if (status == 404)
        co_return std::unexpected(std::string("Cloudflare doesn't know that Key ID. Check it in Realtime › TURN."));
    if (status < 200 || status >= 300)
        co_return std::unexpected(fmt::format("Cloudflare answered {} for the TURN key.", status_text(status)));
    auto servers = read_minted_servers(body);
    if (!servers) co_return std::unexpected("Cloudflare's answer wasn't readable: " + servers.error());
    co_return std::move(*servers);
}

} // namespace wyvel::pair
