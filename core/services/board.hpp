#pragma once
// What the engine keeps for its services, each table behind its own lock: the step or failure text
// of each job (a service id for service starts), the refusal of a service's last start, the ports
// that another program holds from a service (which the port wait looks at again), the mail
// catcher PHP was last set up with and the mail it holds, the book of admin ports, start locks and
// PostGIS additions, and the services' background work: start jobs, the port wait and the mail poll.

#include "core/base/task_group.hpp"
#include "core/downloads/builds.hpp"
#include "core/downloads/install_error.hpp"
#include "core/ports/port_owner.hpp"
#include "core/platform/trash.hpp"
#include "core/platform/watched_tree.hpp"
#include "core/ports/service_book.hpp"
#include "core/api/records/mail_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::services {

// How a service that runs on PHP starts: the PHP program and the script it runs.
struct PhpApp {
    std::filesystem::path php;
    std::filesystem::path script;
};

struct Board {
    ports::ServiceBook book;
    // Makes the PHP application of a service ready in its install folder (engine, id, version,
    // folder); a failure is the sentence its start shows. Set by the PHP runtime, which builds on
    // this module.
    std::function<boost::asio::awaitable<std::expected<PhpApp, std::string>>(
        std::shared_ptr<engine::Engine>, std::string, std::string, std::filesystem::path)>
        prepare_php_app;
    // The builds of the signed builds list, a remembered failure fetched again only when asked
    // (true); set by the runtimes, which keep the list.
    std::function<boost::asio::awaitable<downloads::InstallResult<std::shared_ptr<const std::vector<downloads::Build>>>>(bool)>
        builds_list;
    mutable std::mutex progress_lock;
    std::map<std::string, std::string, std::less<>> progress;
    mutable std::mutex service_problems_lock;
    std::map<std::string, std::string, std::less<>> service_problems;
    mutable std::mutex blocked_ports_lock;
    std::map<std::string, ports::PortProblem, std::less<>> blocked_ports;
    mutable std::mutex mail_target_lock;
    std::optional<std::pair<std::filesystem::path, std::uint16_t>> mail_target;
    // Told the catcher's SMTP port (none: no catcher) each time the target changes, so that PHP's
    // mail reaches it; set by the daemon.
    std::function<void(std::optional<std::uint16_t>)> mail_port_changed;
    // The mail the catcher held at its last listing, and how long the poller waits between polls.
    mutable std::mutex caught_mail_lock;
    MailList caught_mail;
    // The ids of that listing, which tell new mail from old; none before the first listing.
    std::mutex seen_mail_lock;
    std::optional<std::set<std::string>> seen_mail;
    std::chrono::milliseconds mail_poll_pause{1500};
    // Whether each service's program (or extension) is in its install folder, kept until anything
    // in the services folder outside the servers' data changes; made at the first look.
    std::once_flag program_reads_made;
    std::unique_ptr<platform::KeptReads<bool>> program_reads;
    // Where removed services' data folders go: the user's trash, unless a test says otherwise.
    std::filesystem::path trash = platform::home_trash_folder();
    TaskGroup tasks;
};

// The board an engine holds; the daemon and the test engine install it.
std::shared_ptr<Board> make_board();

} // namespace wyvel::services
