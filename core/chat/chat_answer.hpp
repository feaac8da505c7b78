#pragma once
// One answer of a chat: the reads a chat's opening asks for, then the passes of model and tools
// until the model answers in words, the user stops it, or something fails.

#include "core/base/runtime.hpp"
#include "core/chat/chat_runs.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::chat {

// Ends by taking the chat out of the running answers and sending "done" or "error".
asio::awaitable<void> run_chat_answer(std::shared_ptr<engine::Engine> engine, std::string chat, ChatOpening opening,
                                      CancelToken stop);

// The failure that ends the answer, none when it ended well.
asio::awaitable<std::optional<std::string>> chat_turn(std::shared_ptr<engine::Engine> engine, std::string chat,
                                                      CancelToken stop);

} // namespace wyvel::chat
