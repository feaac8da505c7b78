#pragma once
// Keeps the certs folder bounded while the daemon runs: leaves of names that no site answers to
// are pruned, oldest first, once the authority has written new ones.

#include "core/base/runtime.hpp"

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::sites {
struct Site;
}

namespace wyvel::daemon {

// Each site's domain and its aliases' domains: the names whose leaves are always kept.
std::set<std::string, std::less<>> served_host_names(const std::vector<sites::Site>& sites);

// Prunes once at start, then looks every `interval` whether leaves were written since; never ends
// by itself.
asio::awaitable<void> run_leaf_upkeep(std::shared_ptr<engine::Engine> engine,
                                      std::chrono::steady_clock::duration interval = std::chrono::seconds(5));

} // namespace wyvel::daemon
