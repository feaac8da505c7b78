#pragma once
// The helper's one link to the daemon: the websocket, and the loop that hands every command,
// shortcut event, background result and tick to the helper's state, one at a time.

#include "core/base/result.hpp"
#include "core/base/runtime.hpp"

namespace wyvel::voice {

// Ends when the daemon says `end` or closes the connection; fails when it can't be reached. Runs
// every handler on the calling coroutine's executor, which must be single-threaded.
asio::awaitable<Status> voice_link_loop();

} // namespace wyvel::voice
