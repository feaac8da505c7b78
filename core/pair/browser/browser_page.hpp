#pragma once
// The page a guest without Quenlo gets from the invite link: it knocks from the browser and shows
// who is in the call.

#include "core/base/runtime.hpp"
#include "core/proxy/exchange.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

std::string fill_pair_page(std::optional<std::string> host_name);

// Answers every request for the call's host that isn't its websocket.
asio::awaitable<bool> serve_browser_page(std::weak_ptr<engine::Engine> engine, proxy::ProxyRequest& request,
                                         proxy::AnswerSink& sink);

} // namespace wyvel::pair
