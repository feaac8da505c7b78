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

// Nothing when PostGIS is in the install afterwards; otherwise the sentence to show.
boost::asio::awaitable<std::optional<std::string>> install_postgis(std::shared_ptr<engine::Engine> engine,
                                                                   Service service,
                                                                   std::filesystem::path install_folder);

} // namespace wyvel::services
