#pragma once
// The chat routes under /v1/ai/chats.

#include "core/api/router.hpp"

#include <functional>
#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::chat {

void add_chat_routes(api::Router& router);

// The store upkeep's step that removes chats past the AI settings' retention.
std::function<asio::awaitable<void>(std::int64_t now_ms)> chat_retention(std::weak_ptr<engine::Engine> engine);

} // namespace wyvel::chat
