#pragma once
// The host's shared terminal: its output goes to the app guests of the call (never to a browser
// guest, who only watches), and a guest keeps the latest of it for its own terminal view.

#include "core/engine/engine_error.hpp"
#include "core/pair/link_queue.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

struct HostedCall;

engine::EngineResult<void> share_terminal(std::shared_ptr<engine::Engine> engine, const std::string& id);
engine::EngineResult<void> stop_terminal_share(engine::Engine& engine);
// A guest's copy: the kept bytes and the sequence number of the latest chunk.
engine::EngineResult<std::pair<std::string, std::uint64_t>> shared_terminal_output(const engine::Engine& engine);

// What a newcomer needs of the shared terminal; call under the pair lock.
void send_shared_terminal(const HostedCall& call, PeerId peer, const LinkSender& link, const engine::Engine& engine);

} // namespace wyvel::pair
