#pragma once
// OAuth 2 sign-in in the browser, with PKCE: the start builds the provider's address and keeps
// what the code exchange needs under a random state for ten minutes; the provider's redirect to
// the site's own address comes back through the proxy, which hands its query here.

#include "core/engine/engine_error.hpp"
#include "core/proxy/own_routes.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::calls {

inline constexpr std::chrono::seconds oauth_wait{600};

struct PendingOauth {
    std::string site;
    std::string owner;  // the call or folder whose token it becomes
    std::string token_url;
    std::string client_id;
    std::string client_secret;
    std::string verifier;
    std::string redirect_uri;
    std::chrono::steady_clock::time_point created;
};

struct OauthPending {
    std::mutex lock;
    std::map<std::string, PendingOauth> by_state;
};

// The authorization address to open in a browser. `owner` is a call id, else a folder id.
// Blocks (the project folder may be read first).
engine::EngineResult<std::string> start_oauth_sign_in(engine::Engine& engine, const std::string& site,
                                                      const std::string& owner,
                                                      const std::optional<std::string>& environment);

// Ends a sign-in from the redirect's query text; every problem is a page sentence, never thrown.
asio::awaitable<proxy::SignInOutcome> finish_oauth_sign_in(std::weak_ptr<engine::Engine> weak, std::string query);

// What the proxy asks while a sign-in may wait for its redirect; holds the engine weakly.
std::shared_ptr<proxy::OAuthSignIn> oauth_return_hook(std::weak_ptr<engine::Engine> engine);

} // namespace wyvel::calls
