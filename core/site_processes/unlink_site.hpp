#pragma once
// Removing a linked site and what the daemon kept for it. A link that renamed a parked folder's
// site gives the site its folder's own name back instead.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::site_processes {

// Set only when the unlink gave a renamed site its folder's name back.
struct Unlinked {
    std::optional<std::string> name;
    std::optional<std::string> domain;
};

// Forgets the tasks kept under the site's name; a failure is logged.
asio::awaitable<void> remove_site_tasks(std::shared_ptr<engine::Engine> engine, std::string name);

// A name that is neither a link nor a site is no error: what is still stored under it goes.
// While the folder is still served another way, its tasks, comments and layout place stay.
asio::awaitable<engine::EngineResult<Unlinked>> unlink_site(std::shared_ptr<engine::Engine> engine, std::string name);

} // namespace wyvel::site_processes
