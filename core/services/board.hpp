#pragma once
// What the engine keeps for its services, each table behind its own lock: the step or failure text
// of each job (a service id for service starts), the refusal of a service's last start, the ports
// that another program holds from a service (which the port wait looks at again), the mail
// catcher PHP was last set up with and the mail it holds, the book of admin ports, start locks and
// PostGIS additions, and the services' background work: start jobs, the port wait and the mail poll.

#include "core/base/owned.hpp"
#include "core/base/task_group.hpp"
#include "core/ports/port_owner.hpp"
#include "core/ports/service_book.hpp"
#include "core/services/mail_item.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
    // The mail the catcher held at its last listing, and how long the poller waits between polls.
    mutable std::mutex caught_mail_lock;
    MailList caught_mail;
    // The ids of that listing, which tell new mail from old; none before the first listing.
    std::mutex seen_mail_lock;
    std::optional<std::set<std::string>> seen_mail;
    std::chrono::milliseconds mail_poll_pause{1500};
    TaskGroup tasks;
};

// The board an engine holds; the daemon and the test engine install it.
Owned<Board> make_board();

} // namespace wyvel::services
