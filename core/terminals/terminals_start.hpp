#pragma once
// The terminals' part of the daemon's life: the registry built at the engine's start, its two
// upkeep loops, and what is saved and ended when the daemon stops.

#include "core/base/runtime.hpp"

#include <chrono>
#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::terminals {

struct TerminalRegistry;

// Builds the registry from what the last run saved and has it announce on the engine's event
// stream. Blocking; call once the store is open.
void start_terminals(const std::shared_ptr<engine::Engine>& engine);

// Every second: what each terminal's foreground program is. Ends once the registry is gone.
asio::awaitable<void> refresh_terminal_folders(std::weak_ptr<TerminalRegistry> registry,
                                               std::chrono::milliseconds every = std::chrono::seconds(1));
// Every five seconds: the output of terminals that printed since. Ends once the registry is gone.
asio::awaitable<void> save_output_loop(std::weak_ptr<TerminalRegistry> registry,
                                       std::chrono::milliseconds every = std::chrono::seconds(5));

// Records first, then every terminal's output; then the shells are hung up. Before the store closes.
asio::awaitable<void> stop_terminals(std::shared_ptr<engine::Engine> engine);

} // namespace wyvel::terminals
