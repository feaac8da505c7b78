#pragma once
// Sharing on the user's own domain: connecting it (the named tunnel, its tokens and the address
// pattern), the host name of a shared site, and starting the one named tunnel process.

#include "core/api/bodies/project_bodies.hpp"
#include "core/config/secret_records.hpp"
#include "core/config/sharing_settings.hpp"
#include "core/engine/engine_error.hpp"
#include "core/sharing/provider_client.hpp"
#include "core/sharing/sharing_state.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sharing {

inline constexpr std::string_view named_tunnel_key = "share:named";

// "wyvel-" and the short host name as a label: lower case, other characters "-", no end dashes.
std::string tunnel_name_for_host(std::string_view short_host);
std::string default_tunnel_name();

// The first rule the (trimmed, lower-case) pattern breaks, as the sentence to show.
std::optional<std::string> check_address_pattern_chars(std::string_view pattern, std::string_view zone);
// The pattern with every "{site}" replaced by the site's name, in lower case.
std::string share_host_name(std::string_view pattern, std::string_view site);

ShareView quick_share_view(bool is_protected, std::string state, std::optional<std::string> url = std::nullopt,
                           std::optional<std::string> error = std::nullopt);
ShareView named_share_view(bool is_protected, std::string state, std::optional<std::string> url = std::nullopt,
                           std::optional<std::string> error = std::nullopt);

// The zones the token can see, once its check passed. Other: the client can't be built; Invalid:
// the provider refused.
asio::awaitable<engine::EngineResult<std::vector<api::CloudflareZone>>> token_zones(std::string token);

// Stores the tokens (the API token trimmed), keeping the password and relay key. Blocks.
engine::EngineResult<config::SharingSecrets> save_sharing_settings(engine::Engine& engine, std::string tunnel_token,
                                                                   std::string api_token);
// Records the domain and switches new shares to it, then refreshes the sites. Blocks.
engine::EngineResult<void> connect_named_domain(engine::Engine& engine, config::NamedTunnel domain);

// The whole connection: token, zone, pattern, the tunnel found or made, its token stored and the
// domain recorded.
asio::awaitable<engine::EngineResult<void>> connect_domain(std::shared_ptr<engine::Engine> engine,
                                                           api::TokenBody body);

inline constexpr std::string_view connect_domain_again_text = "Connect your domain again in Settings › Sharing";

// Makes sure the named tunnel runs towards the share listener; the client for the caller's DNS step.
// Missing tokens fail with connect_domain_again_text, something the user fixes, unlike the rest.
asio::awaitable<ProviderResult<CloudflareClient>> start_named_share(std::shared_ptr<engine::Engine> engine,
                                                                    config::NamedTunnel domain,
                                                                    std::uint16_t share_port);

} // namespace wyvel::sharing
