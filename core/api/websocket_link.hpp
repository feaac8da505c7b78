#pragma once
// A websocket the API socket accepted for a route (the pair and voice helpers' links).

#include "core/base/runtime.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wyvel::api {

// One read and one write may be under way at once.
class WebSocketLink {
public:
    virtual ~WebSocketLink() = default;
    // The next text message; none once the peer closed or the link broke.
    virtual asio::awaitable<std::optional<std::string>> read_text() = 0;
    virtual asio::awaitable<bool> write_text(std::string text) = 0;
    virtual asio::awaitable<void> close() = 0;
};

using WebSocketHandler = std::function<asio::awaitable<void>(std::unique_ptr<WebSocketLink>)>;

} // namespace wyvel::api
