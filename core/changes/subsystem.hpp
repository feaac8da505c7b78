#pragma once
// Git changes as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

#include <memory>

namespace wyvel::changes {

engine::Subsystem subsystem();

// Pull-request readings are kept only while the chat may read them: every settings save
// forgets them, so turning the chat's reading off leaves none behind.
asio::awaitable<void> forget_pull_requests_on_save(std::weak_ptr<engine::Engine> weak);

} // namespace wyvel::changes
