#pragma once
// The start of one service's process: available here, programs installed, port free, data folder
// prepared, then handed to the supervisor and waited for until it answers.

#include "core/base/result.hpp"
#include "core/services/service_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::services {

// Success once the supervisor reports the process ready (or the service was turned off while an
// extension was added for it); otherwise the sentence the user sees, as the error's message.
boost::asio::awaitable<Status> start_service_process(std::shared_ptr<engine::Engine> engine, Service service,
                                              bool ensure_extensions);

// Why PostgreSQL can't have PostGIS here: its program folder lacks it, and only the system's
// package can add it.
std::string postgis_missing_text(const Service& service);

} // namespace wyvel::services
