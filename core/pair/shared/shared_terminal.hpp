#pragma once
// The host's shared terminal: its output goes to the app guests of the call (never to a browser
// guest, who only watches), and a guest keeps the latest of it for its own terminal view.

#include "core/engine/engine_error.hpp"
#include "core/pair/links/link_queue.hpp"
#include "core/pair/links/signals.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

struct HostedCall;

// The most output a newcomer or a lagging feed gets in one replay.
inline constexpr std::size_t shared_replay_limit = 131072;
inline constexpr std::string_view host_shares_no_terminal = "The host isn't sharing a terminal with the call.";

// The replay of a terminal's kept output: its last 131072 bytes, from the first line start in them.
signal::TermOutput trim_shared_output(std::string_view bytes, std::uint64_t seq);

engine::EngineResult<void> share_terminal(std::shared_ptr<engine::Engine> engine, const std::string& id);
engine::EngineResult<void> stop_terminal_share(engine::Engine& engine);
// A guest's copy: the kept bytes and the sequence number of the latest chunk.
engine::EngineResult<std::pair<std::string, std::uint64_t>> shared_terminal_output(const engine::Engine& engine);

// The host gives the keyboard to a guest, or takes it back with none.
engine::EngineResult<void> give_terminal_keys(engine::Engine& engine, std::optional<PeerId> peer);
// A guest holding the keyboard types; `bytes` as typed.
engine::EngineResult<void> type_in_shared_terminal(engine::Engine& engine, std::string_view bytes);
// Queues a guest's keystrokes for the shared terminal when that guest holds the keyboard and the
// piece is valid base64 of at most 16 KiB; call under the pair lock. False when dropped.
bool forward_terminal_input(HostedCall& call, PeerId sender, std::string_view data);

// What a newcomer needs of the shared terminal; call under the pair lock.
void send_shared_terminal(const HostedCall& call, PeerId peer, const LinkSender& link, const engine::Engine& engine);

} // namespace wyvel::pair
