#pragma once
// Rescans of the site table asked for by requests for unknown names: one asked for while another
// runs waits for it rather than start its own, so a burst of such requests costs one rebuild.

#include "core/base/runtime.hpp"

#include <functional>
#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sites {

// Each call returns once a table built after it began is published; a gone engine makes it a
// no-op.
std::function<asio::awaitable<void>()> coalesced_rescans(std::weak_ptr<engine::Engine> engine);

} // namespace wyvel::sites
