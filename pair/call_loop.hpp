#pragma once
// The one task that runs a pair call from the daemon's `start` to its `end`.

#include "core/base/runtime.hpp"
#include "core/client/client_error.hpp"
#include "pair/windows/window_commands.hpp"

#include <expected>

namespace wyvel::pair_helper {

// Ok after an orderly end, the link's closing included; an error only when the link can't be
// opened. Run it on a strand.
asio::awaitable<std::expected<void, client::ClientError>> run_pair_call(WindowProxy window);

} // namespace wyvel::pair_helper
