#pragma once
// The DNS server's status in the engine: the setters the server uses and the `dns` item of the
// state record's core list.

#include "core/base/task_group.hpp"
#include "core/dns/retry_signal.hpp"
#include "core/ports/port_owner.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace wyvel::api {
struct CoreService;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::dns {

// What the engine keeps of the DNS server; its task is the only writer. The error text is the
// problem's message while a problem is stored.
struct DnsState {
    mutable std::shared_mutex problem_lock;
    std::optional<ports::PortProblem> problem;
    mutable std::shared_mutex error_lock;
    std::optional<std::string> error;
    // POST /v1/core/dns/retry: the server checks its port again at once.
    RetrySignal retry;
    // The server itself: the group, and the task serving now, which a move replaces.
    TaskGroup tasks;
    std::mutex server_lock;
    TaskHandle<void> server;
    asio::any_io_executor server_executor;
    std::atomic<bool> moving = false;
};

std::shared_ptr<DnsState> make_state();

// The page a DNS notification opens, and its key after "port:".
inline constexpr std::string_view core_target = "core:dns";

// Stores the problem; the first problem after none raises one notification. The error text
// follows the problem's message.
void set_dns_problem(engine::Engine& engine, std::optional<ports::PortProblem> problem);
void set_dns_error(engine::Engine& engine, std::optional<std::string> text);

// A port the server may not bind at all: no holder is to blame, so there is no port problem, only
// the error text; entering this state raises one notification.
void set_dns_setup_needed(engine::Engine& engine, std::string text);

// Wakes the server's wait for its port at once.
void request_retry(engine::Engine& engine);

// The item {id "dns", label "DNS"} for the state record.
api::CoreService dns_core_entry(const engine::Engine& engine);

} // namespace wyvel::dns
