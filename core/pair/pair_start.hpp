#pragma once
// Bringing pair calls up with the daemon: the call record and the share listener's door for guests.

#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

void install_state(engine::Engine& engine);
// Once the share listener runs.
void start_pair(std::shared_ptr<engine::Engine> engine);

} // namespace wyvel::pair
