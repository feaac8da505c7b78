#pragma once
// A downloaded PostgreSQL gets PostGIS from the builds list before it starts; the system's own
// PostgreSQL can only get it from its package.

#include "core/services/service_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::services {

struct PostgisSwitches {
    // A builds list that failed a moment ago is asked again rather than its failure repeated.
    bool retry_failed_manifest = false;
    // A running server may have an older PostGIS loaded: it is stopped while those files are
    // replaced.
    bool stop_if_running = false;
    // A server stopped for the copy is started again; a start that is under way starts it itself.
    bool restart_after = false;
};

// Nothing when PostGIS is in the install afterwards; otherwise the sentence to show.
boost::asio::awaitable<std::optional<std::string>> install_postgis(std::shared_ptr<engine::Engine> engine,
                                                                   Service service,
                                                                   std::filesystem::path install_folder,
                                                                   PostgisSwitches switches);

} // namespace wyvel::services
