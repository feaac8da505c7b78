#pragma once
// The engine's view of its services: finding one by id, where its folders are, and the short
// texts clients see beside it. Every change announces itself with the state event.

#include "core/base/result.hpp"
#include "core/engine/engine_error.hpp"
#include "core/ports/port_owner.hpp"
#include "core/services/mail/mail.hpp"
#include "core/services/service_list.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::services {

// <data dir>/services: the base of every service's install and data folder.
std::filesystem::path services_folder(const engine::Engine& engine);

// The service of that id (exact bytes) in the list built from a settings copy; Invalid "There's
// no service called {id}" when there is none.
engine::EngineResult<Service> find_service(const engine::Engine& engine, std::string_view id);

// Where sites send mail: the first mail catcher's SMTP port, 2525 when there is none.
std::uint16_t mail_smtp_port(const engine::Engine& engine);

// `service_dirs` under the services folder.
Result<ServiceDirs> service_dirs_in_data(const engine::Engine& engine, const Service& service);

// The title of the service of that id, or the id itself when there is none.
std::string service_title_for_id(const engine::Engine& engine, std::string_view id);

// Sets (a text) or clears (none) a job's progress text, then announces the state.
void set_progress(engine::Engine& engine, std::string_view job, std::optional<std::string> text);
std::optional<std::string> progress_text(const engine::Engine& engine, std::string_view job);

// The same for the refusal text of a service's last start.
void set_service_problem(engine::Engine& engine, std::string_view id, std::optional<std::string> text);

// Records the mail catcher PHP is set up with; true when that changed (another port, or another
// program on the same port).
bool update_endpoint_if_changed(engine::Engine& engine, std::optional<MailEndpoint> target);

// The port problem of a service that another program keeps from its port.
std::optional<ports::PortProblem> blocked_port(const engine::Engine& engine, std::string_view id);

} // namespace wyvel::services
