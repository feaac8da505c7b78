#pragma once
// The one road every request to a site takes, from a listener or from an in-process caller: the
// site lookup, the proxy's own answers, the request's tags, then dispatch. It never fails: every
// outcome, refusals included, is an answer on `sink`.

#include "core/proxy/exchange.hpp"
#include "core/proxy/proxy_state.hpp"

#include <memory>

namespace wyvel::proxy {

// The largest request body a site gets.
inline constexpr std::uint64_t request_body_limit = 536'870'912;

// The 413 page's sentence for a body over `limit` bytes.
std::string body_limit_sentence(std::uint64_t limit);

asio::awaitable<void> site_proxy_request(std::shared_ptr<const ProxyState> state, ProxyRequest request,
                                         AnswerSink& sink);

} // namespace wyvel::proxy
