#pragma once
// share, unshare, open and ca.

#include "cli/command_context.hpp"

#include <chrono>

namespace wyvel::cli {

// How long `share` waits for the tunnel: this many state reads, this far apart.
inline int share_wait_reads = 190;
inline std::chrono::milliseconds share_wait_period{500};
// How long `open` waits for the program that hands the address to the browser.
inline std::chrono::milliseconds open_wait_limit{30000};

asio::awaitable<CommandResult> share_site(Record command, CommandContext context);
asio::awaitable<CommandResult> unshare_site(Record command, CommandContext context);
asio::awaitable<CommandResult> open_site(Record command, CommandContext context);
asio::awaitable<CommandResult> print_ca(Record command, CommandContext context);

} // namespace wyvel::cli
