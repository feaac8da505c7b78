#pragma once
// The daemon's one shared record. Members that later subsystems fill are created empty here; each
// placeholder names the subsystem it waits for.

#include "core/api/event.hpp"
#include "core/base/broadcast.hpp"
#include "core/base/notify.hpp"
#include "core/ca/local_ca.hpp"
#include "core/config/config.hpp"
#include "core/dns/retry_signal.hpp"
#include "core/engine/engine_error.hpp"
#include "core/engine/notifications.hpp"
#include "core/ports/port_owner.hpp"
#include "core/ports/service_book.hpp"
#include "core/sites/site_registry.hpp"
#include "core/store/store_handle.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::proxy {
struct ProxyState;
}

namespace wyvel::supervisor {
class Supervisor;
class LogBuffer;
} // namespace wyvel::supervisor

namespace wyvel::tasks {
struct TaskState;
} // namespace wyvel::tasks
namespace wyvel::runtimes {
struct RuntimesState;
} // namespace wyvel::runtimes
namespace wyvel::runtimes::php {
struct PhpState;
} // namespace wyvel::runtimes::php

namespace wyvel::engine {

inline constexpr std::size_t event_capacity = 2048;

// What runtimes and tools are run with.
struct ToolEnv {
    std::string path;     // PATH at start; empty when unset
    std::filesystem::path ca_bundle;
    std::filesystem::path uv;
};

// The ports the daemon listens on this run, as bound.
struct Listening {
    std::uint16_t http = 0;
    std::uint16_t https = 0;
    std::uint16_t dns = 0;
    std::uint16_t share = 0;              // the sharing tunnels' way in, chosen by the system
    bool fallback = false;                // a proxy port fell back because set-up is needed
    std::optional<std::uint16_t> otlp;    // the OpenTelemetry receiver, when it listens
    std::optional<std::uint16_t> dumps;   // the dump collector, when it listens
    struct Endpoint {
        bool on = false;
        bool listening = false;
        std::optional<std::uint16_t> port;
        std::optional<std::string> error;
    } endpoint;                           // the local model endpoint
};

struct Engine {
    std::filesystem::path data_dir;

    // The one authoritative settings. Read them through config_snapshot; change them through
    // change_settings. The lock is never held across an await.
    mutable std::shared_mutex config_lock;
    config::Config config;

    // The local certificate authority, loaded or made by the start; shared with the HTTPS listener.
    std::shared_ptr<const ca::LocalCa> ca;
    // The log channel and the supervisor that owns every child process; the daemon makes both
    // right after the engine, as they need its executor.
    std::shared_ptr<supervisor::LogBuffer> logs;
    std::shared_ptr<supervisor::Supervisor> supervisor;
    // request hub: placeholder until the site proxy's traffic hub lands.
    // dumps: placeholder until the dump collector lands.
    ToolEnv tool_env;
    // Runtime and tool installs (core/runtimes/runtime_installs.hpp); made by the daemon.
    std::shared_ptr<runtimes::RuntimesState> runtimes;
    // PHP lines, their settings and servers (core/runtimes/php/php_layout.hpp); made by the daemon.
    std::shared_ptr<runtimes::php::PhpState> php;

    // Live events for every client's stream; a slow reader only loses its own place.
    Broadcast<api::Event> events{event_capacity};

    // The main store; none when it couldn't be opened (the daemon then runs without it).
    std::optional<store::StoreHandle> store;
    // monitor history, token and live writer: placeholders until the monitor subsystem lands.
    // deliveries, webhook secrets: placeholders until the webhooks subsystem lands.
    // terminals: placeholder until the terminals subsystem lands.
    // The task board's clock and sweep periods.
    std::shared_ptr<tasks::TaskState> tasks;
    // scratchpads: placeholder until the scratchpads subsystem lands.
    // calls, calls secrets: placeholders until the saved calls subsystem lands.
    std::optional<std::string> own_avatar; // filled by the pair subsystem
    // sharing secrets: placeholder until the sharing subsystem lands.
    // The site proxy's shared record; the daemon builds it when it starts the listeners.
    std::shared_ptr<proxy::ProxyState> proxy;

    // Feature state, each behind its own lock.
    mutable std::mutex notifications_lock;
    NotificationList notifications;
    SeenKeys seen_keys;
    // composer.json cache: emptied after every settings save; filled by the PHP runtime subsystem.
    mutable std::mutex composer_cache_lock;
    std::map<std::filesystem::path, std::string> composer_cache;
    // The published site table; refresh_sites replaces it whole (core/sites/site_registry.hpp).
    sites::SiteRegistry sites;
    // shares, job progress, installs, service addresses, database jobs, voice link, meetings:
    // placeholders until their subsystems land.
    // Admin ports, start locks and PostGIS additions of the services (core/ports/service_ports.hpp).
    ports::ServiceBook service_book;
    // What clients see next to a service (core/services/service_state.hpp): the step or failure
    // text of each job (a service id for service starts), the refusal of a service's last start,
    // and the ports that another program holds from a service, which the port wait looks at again.
    mutable std::mutex progress_lock;
    std::map<std::string, std::string, std::less<>> progress;
    mutable std::mutex service_problems_lock;
    std::map<std::string, std::string, std::less<>> service_problems;
    mutable std::mutex blocked_ports_lock;
    std::map<std::string, ports::PortProblem, std::less<>> blocked_ports;
    // The mail catcher's program and SMTP port that PHP's settings were last made with.
    mutable std::mutex mail_target_lock;
    std::optional<std::pair<std::filesystem::path, std::uint16_t>> mail_target;

    // project folder set, folder list: placeholders until the project and monitor subsystems land.

    // Written by the start-up and the listeners, read by the state record.
    mutable std::mutex listening_lock;
    Listening listening;

    // The DNS server's status; its task is the only writer. The error text is the problem's message
    // while a problem is stored.
    mutable std::shared_mutex dns_problem_lock;
    std::optional<ports::PortProblem> dns_problem;
    mutable std::shared_mutex dns_error_lock;
    std::optional<std::string> dns_error;
    // POST /v1/core/dns/retry: the server checks its port again at once.
    dns::RetrySignal dns_retry;

    // Raised by POST /v1/shutdown; kept when nobody waits yet, so an early request still stops.
    Notify shutdown;
};

// A deep copy of the settings; later changes never show in it.
config::Config config_snapshot(const Engine& engine);

// The one settings write: change under the write lock, save while holding it, and on success
// empty the composer cache. A failed save leaves memory and config.toml as they were.
EngineResult<void> change_settings(Engine& engine, const std::function<void(config::Config&)>& change);
// The same for a change that decides under the lock and may refuse: a refusal saves nothing.
EngineResult<void> change_settings_checked(Engine& engine,
                                           const std::function<EngineResult<void>(config::Config&)>& change);

// Announces that clients should read the state record again.
void emit_state_changed(Engine& engine);

// A copy of the listening ports; `update_listening` changes them under their lock.
Listening listening_snapshot(const Engine& engine);
void update_listening(Engine& engine, const std::function<void(Listening&)>& change);

// Whether a site of that name is in the published site table.
bool site_exists(const Engine& engine, const std::string& name);

// Records a notification at its category's level and announces it; never fails for the caller.
void raise_notification(Engine& engine, NotificationInput input);

} // namespace wyvel::engine
