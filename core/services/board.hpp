#pragma once
// What the engine keeps for its services, each table behind its own lock: the step or failure text
// of each job (a service id for service starts), the refusal of a service's last start, the ports
// that another program holds from a service (which the port wait looks at again), the mail
// catcher PHP was last set up with, the book of admin ports, start locks and PostGIS additions,
// and the services' background work: start jobs and the port wait.

#include "core/base/owned.hpp"
#include "core/base/task_group.hpp"
#include "core/ports/port_owner.hpp"
#include "core/ports/service_book.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace wyvel::services {

struct Board {
    ports::ServiceBook book;
    mutable std::mutex progress_lock;
    std::map<std::string, std::string, std::less<>> progress;
    mutable std::mutex service_problems_lock;
    std::map<std::string, std::string, std::less<>> service_problems;
    mutable std::mutex blocked_ports_lock;
    std::map<std::string, ports::PortProblem, std::less<>> blocked_ports;
    mutable std::mutex mail_target_lock;
    std::optional<std::pair<std::filesystem::path, std::uint16_t>> mail_target;
    TaskGroup tasks;
};

// The board an engine holds; the daemon and the test engine install it.
Owned<Board> make_board();

} // namespace wyvel::services
