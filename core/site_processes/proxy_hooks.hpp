#pragma once
// The proxy's hooks into the engine (proxy::SiteHooks), each answered by the subsystem that owns
// it: the site table's rescans, the PHP runtime's servers and debugging, and a site's own
// processes. None keeps the engine alive.

#include "core/proxy/proxy_state.hpp"

#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::site_processes {

proxy::SiteHooks proxy_hooks(std::weak_ptr<engine::Engine> engine);

} // namespace wyvel::site_processes
