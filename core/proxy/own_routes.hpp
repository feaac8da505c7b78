#pragma once
// What the proxy answers itself under "/.well-known/wyvel/" of every site: the end of an OAuth
// sign-in of saved calls, and the browser monitor's script and report address.

#include "core/proxy/exchange.hpp"
#include "core/proxy/proxy_state.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::proxy {

inline constexpr std::string_view own_route_prefix = "/.well-known/wyvel/";
inline constexpr std::string_view oauth_redirect_path = "/.well-known/wyvel/oauth";
inline constexpr std::uint64_t report_body_limit = 262144;

struct SignInOutcome {
    bool signed_in = false;
    std::string sentence;
};

// Installed by saved calls while a sign-in may wait for its redirect.
struct OAuthSignIn {
    std::function<bool()> sign_in_pending;
    std::function<asio::awaitable<SignInOutcome>(std::string query)> complete_sign_in;
};

// Installed by the request monitor while it runs.
struct BrowserReportSink {
    std::function<void(std::string site, std::string body)> read_page_view_report;
};

bool is_own_route(std::string_view path);

// Answers the redirect that ends a waiting sign-in; false (nothing sent) when none waits.
asio::awaitable<bool> complete_oauth_redirect(std::shared_ptr<const ProxyState> state, const ProxyRequest& request,
                                              AnswerSink& sink);

// Answers every request under the prefix; the site is never contacted.
asio::awaitable<void> serve_own_route(std::shared_ptr<const ProxyState> state, const sites::Site& site,
                                      ProxyRequest& request, std::string_view path, AnswerSink& sink);

// Reads a whole body of at most `limit` bytes.
asio::awaitable<Result<std::string>> read_whole_body(BodySource& body, std::uint64_t limit);

} // namespace wyvel::proxy
