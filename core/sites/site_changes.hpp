#pragma once
// Changes a user makes to one site's own settings: HTTPS and the site's added processes. Each is
// saved with the settings and shows at once in the refreshed site table.

#include "core/engine/engine_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sites {

// Turning HTTPS on issues the site's certificate first; a failure writes nothing. Either way the
// choice is recorded as the user's own. Blocks.
engine::EngineResult<void> set_site_secure(engine::Engine& engine, const std::string& site, bool secure);

// Stores the command that starts the site's own server; none, or only white space, clears it.
// A running server keeps its command until it starts again. Blocks.
engine::EngineResult<void> set_site_command(engine::Engine& engine, const std::string& site,
                                            std::optional<std::string> command);

// The request monitor's switches: two are stored negated, so a site without them is watched.
// Blocks.
engine::EngineResult<void> set_site_monitor(engine::Engine& engine, const std::string& site, bool browser_capture,
                                            bool otel_to_wyvel, bool agent);

// Serves the site from an app of the user's on that loopback port; none serves its folder again.
// Blocks.
engine::EngineResult<void> set_site_port(engine::Engine& engine, const std::string& site,
                                         std::optional<std::uint16_t> port);

// The id of a process named `name`: its host label (a leading "www." dropped), "process" when
// that is empty or too long, then "-2", "-3", ... while the id is taken.
std::string unique_process_id(std::string_view name, const std::vector<std::string>& taken);

// Adds a process to the site's settings and gives its id. The label is the trimmed name, else the
// command. Invalid "A process needs a command" for a blank command. Blocks.
engine::EngineResult<std::string> add_site_process(engine::Engine& engine, const std::string& site,
                                                   std::string_view name, std::string_view command,
                                                   bool keep_running, bool once, bool start_on_visit);

} // namespace wyvel::sites
