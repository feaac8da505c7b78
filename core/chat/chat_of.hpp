#pragma once
// The chats' state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/chat/subsystem.cpp.

#include <memory>

namespace wyvel::chat {
struct ChatsState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<chat::ChatsState>& chat_of(Engine& engine);
const std::shared_ptr<chat::ChatsState>& chat_of(const Engine& engine);

} // namespace wyvel::engine
