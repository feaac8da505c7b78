#pragma once
// The tunnel provider's HTTP API: one call with the provider's answer envelope and error texts,
// and the operations on tokens, zones, named tunnels and DNS records built on it. Keeps no state
// and never retries; every failure is one sentence for the user.

#include "core/api/bodies/share_bodies.hpp"
#include "core/base/runtime.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::sharing {

template <class T>
using ProviderResult = std::expected<T, std::string>;

struct CloudflareClient {
    std::string token;  // trimmed; a secret
    std::string base;   // the API root, ending in /client/v4
};

// The provider's domain under which every named tunnel has a host name.
inline constexpr std::string_view tunnel_host_suffix = "cfargotunnel.com";

ProviderResult<CloudflareClient> new_cloudflare_client(std::string_view token);

// One call: `path` (with its query) is appended to the base; the envelope's `result`, or the
// sentence for a refusal.
asio::awaitable<ProviderResult<nlohmann::json>> cloudflare_api_call(CloudflareClient client, std::string method,
                                                                    std::string path,
                                                                    std::optional<nlohmann::json> body = std::nullopt);

// The sentence for a refused call: the status and the envelope's error messages.
std::string refusal_text(unsigned status, const std::vector<std::string>& messages);

// Whether a provider id or name may go into a request path or query as it is.
bool is_provider_id(std::string_view text);
// A tunnel's id: Cloudflare gives tunnels UUIDs, dashes included.
bool is_tunnel_id(std::string_view text);
bool is_host_name(std::string_view text);
bool is_tunnel_name(std::string_view text);

asio::awaitable<ProviderResult<void>> verify_cloudflare_token(CloudflareClient client);
asio::awaitable<ProviderResult<std::vector<api::CloudflareZone>>> list_cloudflare_zones(CloudflareClient client);
asio::awaitable<ProviderResult<std::optional<std::string>>> find_cloudflare_tunnel(CloudflareClient client,
                                                                                   std::string account,
                                                                                   std::string name);
asio::awaitable<ProviderResult<std::string>> create_cloudflare_tunnel(CloudflareClient client, std::string account,
                                                                      std::string name);
asio::awaitable<ProviderResult<std::string>> cloudflare_tunnel_token(CloudflareClient client, std::string account,
                                                                     std::string tunnel);
asio::awaitable<ProviderResult<void>> put_tunnel_ingress(CloudflareClient client, std::string account,
                                                         std::string tunnel, std::uint16_t port);
asio::awaitable<ProviderResult<std::optional<std::string>>> find_dns_record(CloudflareClient client, std::string zone,
                                                                            std::string host);
asio::awaitable<ProviderResult<void>> put_dns_record(CloudflareClient client, std::string zone, std::string host,
                                                     std::string tunnel);
asio::awaitable<ProviderResult<void>> delete_dns_record(CloudflareClient client, std::string zone, std::string host);
asio::awaitable<ProviderResult<void>> delete_cloudflare_tunnel(CloudflareClient client, std::string account,
                                                               std::string tunnel);

} // namespace wyvel::sharing
