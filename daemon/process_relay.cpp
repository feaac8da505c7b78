#include "daemon/process_relay.hpp"

#include "core/api/event.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/notification_builders.hpp"
#include "core/engine/operations.hpp"
#include "core/services/service_state.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>

namespace wyvel::daemon {

bool restarts_given_up(const engine::Engine& engine, std::string_view key) {
    if (!supervisor_of(engine)) return false;
    const auto entry = supervisor_of(engine)->entry(key);
    return entry && entry->gave_up;
}

void notify_process_status(engine::Engine& engine, std::string_view key, const supervisor::ProcessStatus& status) {
    if (status.kind != supervisor::ProcessStatus::Kind::failed) return;
    if (key.starts_with("proc:")) {
        const auto rest = key.substr(5);
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos) return;
        const std::string site(rest.substr(0, colon));
        const std::string process(rest.substr(colon + 1));
        const auto settings = engine::config_snapshot(engine);
        const config::ProcessDef* def = nullptr;
        if (const auto found = settings.sites.find(site); found != settings.sites.end()) {
            for (const auto& candidate : found->second.processes)
                if (candidate.id == process) def = &candidate;
        }
        const std::string name = def ? def->name : process;
        const auto host = fmt::format("{}.{}", site, settings.tld);
        if (def && def->once) {
            std::optional<std::int32_t> code;
            if (supervisor_of(engine))
                if (auto last = supervisor_of(engine)->process_last_run(key)) code = last->code;
            engine::raise_notification(engine, engine::notify_process_exit(site, host, key, name, code));
        } else if (restarts_given_up(engine, key)) {
            engine::raise_notification(engine, engine::notify_process_crashing(site, host, key, name));
        } else {
            engine::raise_notification(engine, engine::notify_process_stopped(site, host, key, name));
        }
        return;
    }
    if (key.starts_with("site:")) {
        const std::string site(key.substr(5));
        if (sites::site_exists(engine, site)) engine::raise_notification(engine, engine::notify_server_exited(site, engine::site_host(engine, site)));
        return;
    }
    if (key.starts_with("service:")) {
        if (auto service = services::find_service(engine, key.substr(8))) {
            engine::raise_notification(engine, engine::notify_service_stopped(key, services::service_title(*service), true));
        }
    }
}

namespace {

api::Stream event_stream(supervisor::LogStream stream) {
    switch (stream) {
    case supervisor::LogStream::out: return api::Stream::stdout_;
    case supervisor::LogStream::err: return api::Stream::stderr_;
    case supervisor::LogStream::system: break;
    }
    return api::Stream::system;
}

// Hands each value of one channel to `handle` with the engine held for that value only; ends when
// the channel closes or the engine is gone. A lag hands on nothing (`handle` gets none).
template <class T, class Subscribe, class Handle>
asio::awaitable<void> relay_channel(std::weak_ptr<engine::Engine> weak, Subscribe subscribe, Handle handle) {
    std::optional<typename Broadcast<T>::Receiver> receiver;
    if (auto engine = weak.lock()) receiver = subscribe(*engine);
    if (!receiver) co_return;
    for (;;) {
        auto received = co_await receiver->recv();
        if (received.kind == RecvKind::closed) co_return;
        auto engine = weak.lock();
        if (!engine) co_return;
        handle(*engine, std::move(received.value));
    }
}

using StatusChange = std::pair<std::string, supervisor::ProcessStatus>;

} // namespace

asio::awaitable<void> relay_process_status(std::weak_ptr<engine::Engine> weak) {
    return relay_channel<StatusChange>(
        std::move(weak),
        [](engine::Engine& engine) -> std::optional<Broadcast<StatusChange>::Receiver> {
            if (!supervisor_of(engine)) return std::nullopt;
            return supervisor_of(engine)->subscribe_status();
        },
        [](engine::Engine& engine, std::optional<StatusChange> change) {
            // A lag lost some changes: the state event still tells clients to read the state again.
            if (change) notify_process_status(engine, change->first, change->second);
            engine::emit_state_changed(engine);
        });
}

asio::awaitable<void> relay_log_lines(std::weak_ptr<engine::Engine> weak) {
    return relay_channel<supervisor::LogLine>(
        std::move(weak),
        [](engine::Engine& engine) -> std::optional<Broadcast<supervisor::LogLine>::Receiver> {
            if (!logs_of(engine)) return std::nullopt;
            return logs_of(engine)->subscribe();
        },
        [](engine::Engine& engine, std::optional<supervisor::LogLine> line) {
            if (!line || !events_of(engine)) return;
            events_of(engine)->send(api::LogEvent{line->seq, std::move(line->source), line->at_ms,
                                              event_stream(line->stream), std::move(line->text)});
        });
}

} // namespace wyvel::daemon
