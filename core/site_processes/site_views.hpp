#pragma once
// Sites as every client shows them: the view of one site with what the engine knows of it (run
// state, recent output, runtimes, breakpoints), the tables the view reads, and the `sites` of the
// state record.

#include "core/sites/site_view.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace wyvel::api {
struct WyvelState;
}

namespace wyvel::sites {
struct Site;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::site_processes {

// Whether something answered on a site's port at the last check. A port never checked answers.
class PortStates {
public:
    // True when the answer differs from the one recorded before, or there was none.
    bool set(std::uint16_t port, bool answers);
    bool answers(std::uint16_t port) const;
    // Forgets the ports not in `ports` (ascending).
    void keep_only(const std::vector<std::uint16_t>& ports);

private:
    mutable std::mutex lock_;
    std::map<std::uint16_t, bool> states_;
};

// The site's view from one settings copy. Never fails: a lookup that finds nothing leaves its
// member empty. Blocks (reads the folder).
sites::SiteView build_site_view(const engine::Engine& engine, const config::Config& config, const sites::Site& site);

// The `sites` of the state record: one view per site in table order, without the addresses of
// services.
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);

} // namespace wyvel::site_processes
