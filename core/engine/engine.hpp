#pragma once
// The daemon's one shared record. It holds each subsystem's state one way, a shared_ptr to a type
// it only declares; the subsystem makes it (its descriptor's make_state, core/engine/subsystem.hpp),
// so this header stays free of every subsystem. Other code reads the members through accessors
// (engine_access.hpp; each module's `<module>_of.hpp`, defined in its subsystem.cpp), so that a new
// member rebuilds only those files.

#include "core/base/notify.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"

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
#include <vector>
#include <utility>

namespace wyvel::backups {
struct BackupsState;
}
namespace wyvel::calls {
struct CallsState;
}
namespace wyvel::dns {
struct DnsState;
}
namespace wyvel::proxy {
struct ProxyState;
}
namespace wyvel::runtimes {
struct RuntimesState;
}
namespace wyvel::services {
struct Board;
}
namespace wyvel::sharing {
struct SharingState;
}
namespace wyvel::sites {
class SiteRegistry;
class SiteVisits;
} // namespace wyvel::sites
namespace wyvel::site_processes {
class PortStates;
} // namespace wyvel::site_processes
namespace wyvel::tasks {
struct TaskState;
}
namespace wyvel::notes {
struct NotesState;
}
namespace wyvel::scratchpads {
struct ScratchpadsState;
}
namespace wyvel::new_sites {
struct NewSiteJobs;
}
namespace wyvel::workspaces {
struct WorkspaceJobs;
}
namespace wyvel::monitor {
struct MonitorState;
}
namespace wyvel::runtimes::php {
struct PhpState;
}
namespace wyvel::traffic {
struct TrafficTable;
}
namespace wyvel::overview {
struct OverviewState;
}
namespace wyvel::changes {
struct ChangesState;
}
namespace wyvel::webhooks {
struct WebhooksState;
}
namespace wyvel::terminals {
struct TerminalRegistry;
}
namespace wyvel::models {
struct ModelsState;
}
namespace wyvel::pair {
struct PairState;
}
namespace wyvel::chat {
struct ChatsState;
}
namespace wyvel::meetings {
struct MeetingsState;
}

namespace wyvel::engine {

inline constexpr std::size_t event_capacity = 2048;

struct Engine {
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::filesystem::path data_dir;

    // The one authoritative settings. Read them through config_snapshot; change them through
    // change_settings. The lock is never held across an await.
    // Held apart so that this record doesn't pull in every settings section.
    mutable std::shared_mutex config_lock;
    std::unique_ptr<config::Config> config;

    // Serialises every read-change-write of trust.json; never held across an await.
    std::mutex trust_lock;

    // The local certificate authority, loaded or made by the start; shared with the HTTPS listener.
    std::shared_ptr<const ca::LocalCa> ca;
    // The log channel and the supervisor that owns every child process; the daemon makes both
    // right after the engine, as they need its executor.
    std::shared_ptr<supervisor::LogBuffer> logs;
    std::shared_ptr<supervisor::Supervisor> supervisor;
    ToolEnv tool_env;

    // Live events for every client's stream; a slow reader only loses its own place.
    std::unique_ptr<api::EventChannel> events;
    // The daemon's own followers of settings saves; clients learn of them from the state event.
    std::unique_ptr<SettingsChanges> settings_changes;

    // The main store; none when it couldn't be opened (the daemon then runs without it).
    std::shared_ptr<store::StoreHandle> store;
    std::optional<std::string> own_avatar; // filled by the pair subsystem

    // Notifications, behind their own lock (core/engine/notifications.hpp).
    std::unique_ptr<NotificationBoard> notifications;
    // Shared with the PHP runtime, which fills it (core/engine/composer_cache.hpp).
    std::shared_ptr<ComposerCache> composer_cache;
    // IDE breakpoints per project folder (core/engine/breakpoint_table.hpp).
    std::shared_ptr<BreakpointTable> breakpoints;

    // Written by the start-up and the listeners, read by the state record.
    mutable std::mutex listening_lock;
    Listening listening;

    // Run by POST /v1/features once the change is saved; the webhooks subsystem installs it.
    std::function<asio::awaitable<void>()> features_changed;
    // The subsystems that keep things under a site's name add theirs at start-up.
    std::vector<SiteNameFollower> site_name_followers;
    // Told only when the user removes a site (unlink, forget), not when its folder goes missing for
    // a while: what is kept for the user alone goes then. Blocks.
    std::function<void(const std::string& name)> site_forgotten;

    // Raised by POST /v1/shutdown; kept when nobody waits yet, so an early request still stops.
    Notify shutdown;

    // Subsystem state, with its locks, kept by the subsystem's own types.
    std::shared_ptr<sites::SiteRegistry> sites;  // the published site table (core/sites/site_registry.hpp)
    std::shared_ptr<services::Board> services;   // progress, problems and ports of services (core/services/board.hpp)
    std::shared_ptr<dns::DnsState> dns;          // the DNS server's status and retry signal (core/dns/dns_status.hpp)
    std::shared_ptr<backups::BackupsState> backups; // database jobs, listings and the scheduler (core/backups/backups.hpp)
    std::shared_ptr<sharing::SharingState> sharing; // shares, their tunnels and the secrets lock (core/sharing/sharing_state.hpp)
    std::shared_ptr<calls::CallsState> calls;       // saved calls, their secrets and sends (core/calls/calls_state.hpp)
    std::shared_ptr<webhooks::WebhooksState> webhooks; // deliveries, live webhooks and signing secrets (core/webhooks/webhooks_state.hpp)
    std::shared_ptr<scratchpads::ScratchpadsState> scratchpads; // scratchpads and their latest runs (core/scratchpads/scratchpad_registry.hpp)
    std::shared_ptr<models::ModelsState> models; // the model helper, the endpoint and model pulls (core/models/models_state.hpp)
    std::shared_ptr<pair::PairState> pair;          // the call hosted or joined, its links and tasks (core/pair/pair_state.hpp)
    std::shared_ptr<chat::ChatsState> chat;         // the chats answering now (core/chat/chat_runs.hpp)
    // The daemon's one router once built, for in-process callers (the chat's tools); weak, as it
    // holds the engine.
    std::weak_ptr<const api::Router> router;
    // The voice helper's link, dictation, meeting notes and their summaries (core/meetings/meetings_state.hpp).
    std::shared_ptr<meetings::MeetingsState> meetings;
    // Runtime and tool installs (core/runtimes/runtime_installs.hpp).
    std::shared_ptr<runtimes::RuntimesState> runtimes;
    // PHP lines, their settings and servers (core/runtimes/php/php_layout.hpp).
    std::shared_ptr<runtimes::php::PhpState> php;
    // The task board's clock and sweep periods (core/tasks/task_state.hpp).
    std::shared_ptr<tasks::TaskState> tasks;
    // The notes' clock and how long unnamed pictures are kept (core/notes/note_ops.hpp).
    std::shared_ptr<notes::NotesState> notes;
    // The site proxy's shared record; the daemon builds it when it starts the listeners.
    std::shared_ptr<proxy::ProxyState> proxy;
    // Each site's last hour of proxied requests (core/traffic/site_traffic.hpp); the proxy's
    // recorder counts into it.
    std::shared_ptr<traffic::TrafficTable> traffic;
    // The site overview's caches of git, Composer and php artisan runs (core/overview/site_overview.hpp).
    std::shared_ptr<overview::OverviewState> overview;
    // The sites visited in this run (core/sites/removed_sites.hpp); made by the daemon.
    std::shared_ptr<sites::SiteVisits> visits;
    // Whether a Port site's port answered at the last check (core/site_processes/site_views.hpp).
    std::shared_ptr<site_processes::PortStates> port_states;
    // New-site jobs and their tasks (core/new_sites/new_site_jobs.hpp).
    std::shared_ptr<new_sites::NewSiteJobs> new_sites;
    // The request monitor's collector, live traces and history (core/monitor/collector.hpp); made
    // by the engine's start.
    std::shared_ptr<monitor::MonitorState> monitor;
    // Git changes: the git program, stop signals, the write lock and job permits (core/changes/changes_state.hpp).
    std::shared_ptr<changes::ChangesState> changes;
    // Every terminal, its output and its shell (core/terminals/terminal_registry.hpp); built by the start.
    std::shared_ptr<terminals::TerminalRegistry> terminals;
    // Branch-workspace jobs and their tasks (core/workspaces/jobs.hpp).
    std::shared_ptr<workspaces::WorkspaceJobs> workspaces;
};

} // namespace wyvel::engine
