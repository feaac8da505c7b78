#pragma once
// The host's shared terminal: its output goes to the app guests of the call (never to a browser
// guest, who only watches), and a guest keeps the latest of it for its own terminal view.

#include "core/engine/engine_error.hpp"
#include "core/pair/links/link_queue.hpp"

#include <cstdint>
#include <memory>
#include <optional>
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

// The host gives the keyboard to a guest, or takes it back with none.
engine::EngineResult<void> give_terminal_keys(engine::Engine& engine, std::optional<PeerId> peer);
// A guest holding the keyboard types; `bytes` as typed.
engine::EngineResult<void> type_in_shared_terminal(engine::Engine& engine, std::string_view bytes);
// The terminal and bytes a guest's input goes to, when that guest holds the keyboard; call under
// the pair lock and write after releasing it.
std::optional<std::pair<std::string, std::string>> terminal_input_from(const HostedCall& call, PeerId sender,
                                                                        const std::string& data);

// What a newcomer needs of the shared terminal; call under the pair lock.
void send_shared_terminal(const HostedCall& call, PeerId peer, const LinkSender& link, const engine::Engine& engine);

} // namespace wyvel::pair
