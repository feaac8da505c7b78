#pragma once
// A site's share from start to end: the share table's changes and their notifications, the quick
// share and its watcher, the share on the connected domain, the time limit, and ending a share.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/sharing/sharing_state.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sharing {

// Puts the share in the table (or removes the site's entry), tells the user what changed and
// announces the state.
void set_share(engine::Engine& engine, const std::string& site, std::optional<ShareView> share);

// Starts sharing the site, quick or on the connected domain as the settings say; answers once the
// share is connecting. A failed step leaves the share "failed" with the step's text.
asio::awaitable<engine::EngineResult<void>> share_site(std::shared_ptr<engine::Engine> engine, sites::Site site);

// Ends the site's share and its tunnel (the named tunnel only when nothing else uses it). Never fails.
asio::awaitable<void> end_share(std::shared_ptr<engine::Engine> engine, std::string site);

// Counts the requests that reach shared sites through their tunnels; runs until the recorder ends.
asio::awaitable<void> count_tunnel_requests(std::shared_ptr<engine::Engine> engine);

} // namespace wyvel::sharing
