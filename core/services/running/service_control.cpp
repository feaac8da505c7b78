#include "core/services/running/service_control.hpp"

#include "core/base/error.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/platform/trash.hpp"

#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/services/board.hpp"
#include "core/ports/service_ports.hpp"
#include "core/services/mail/mail.hpp"
#include "core/services/mail/mail_watch.hpp"
#include "core/services/running/command_lines.hpp"
#include "core/services/running/port_clash.hpp"
#include "core/services/running/service_prep.hpp"
#include "core/services/service_state.hpp"
#include "core/services/running/start_service.hpp"
#include "core/services/services_of.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"

#include "core/base/log.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::services {

namespace {

// The start job: the whole start; a failure becomes the service's progress text.
asio::awaitable<Status> run_start_job(std::shared_ptr<engine::Engine> engine, Service service);

constexpr auto port_wait_interval = std::chrono::seconds(10);

std::string process_key_of(std::string_view id) { return fmt::format("service:{}", id); }

bool folder_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Marks the service as on; a built-in service without a port of its own gets one that no other
// service holds, unless its data already belongs to the default port.
engine::EngineResult<void> record_service_on(engine::Engine& engine, const Service& service, bool running,
                                             bool data_exists) {
    return engine::change_settings_checked(engine, [&](config::Config& config) -> engine::EngineResult<void> {
        const bool built_in = service.id == service.entry->id;
        auto existing = config.services.find(service.id);
        const bool has_port = existing != config.services.end() && existing->second.port.has_value();
        std::optional<std::uint16_t> new_port;
        if (built_in && !has_port) {
            const auto listed = list_services(config.services);
            const auto default_port = service.entry->port;
            auto clash = clashing_service(services_folder(engine), config.services, listed, service.id,
                                          service.kind(), default_port);
            if (!clash || running) {
                new_port = default_port;
            } else if (service.enabled || data_exists) {
                return std::unexpected(engine::EngineError::invalid(fmt::format(
                    "{} Move {} to another port in Services, or choose another port for {}, then turn it on again.",
                    port_clash_text(service.kind(), service.entry->label, default_port, *clash),
                    service_title(*clash), service_title(service))));
            } else {
                auto free = port_when_turned_on(services_folder(engine), config.services, listed, service);
                if (!free) return std::unexpected(engine::EngineError::other(free.error().message()));
                new_port = *free;
            }
        }
        auto& entry = config.services[service.id];
        entry.enabled = true;
        if (new_port) entry.port = *new_port;
        return {};
    });
}

asio::awaitable<void> port_wait_watcher(std::weak_ptr<engine::Engine> weak) {
    for (;;) {
        co_await sleep_for(port_wait_interval);
        auto engine = weak.lock();
        if (!engine) co_return;
        std::vector<std::string> waiting;
        {
            std::lock_guard lock(services_of(*engine)->blocked_ports_lock);
            for (const auto& [id, problem] : services_of(*engine)->blocked_ports) waiting.push_back(id);
        }
        // Every state event makes each client read the whole state again.
        if (waiting.empty()) continue;
        for (const auto& id : waiting) {
            auto service = find_service(*engine, id);
            if (!service || !service->enabled) {
                std::lock_guard lock(services_of(*engine)->blocked_ports_lock);
                if (auto it = services_of(*engine)->blocked_ports.find(id);
                    it != services_of(*engine)->blocked_ports.end()) {
                    services_of(*engine)->blocked_ports.erase(it);
                }
                continue;
            }
            // A port held by another program keeps the service waiting; a leftover of an earlier
            // run doesn't: the start ends it.
            auto still_held = [engine, kind = service->kind(), port = service->port] {
                for (auto p : service_ports(kind, port)) {
                    if (!ports::port_holder(p)) continue;
                    auto holder = ports::port_holder_info(p, ports::Protocol::tcp, data_dir_of(*engine));
                    if (!holder || holder->own || !holder->wyvel) return true;
                }
                return false;
            };
            auto held = co_await run_blocking(std::move(still_held));
            if (!held || *held) continue;
            services_of(*engine)->tasks.spawn(supervisor_of(*engine)->executor(),
                                              run_start_job(engine, std::move(*service)));
        }
        engine::emit_state_changed(*engine);
    }
}

} // namespace

engine::EngineResult<TaskHandle<Status>> start_service(std::shared_ptr<engine::Engine> engine, std::string id) {
    auto service = find_service(*engine, id);
    if (!service) return std::unexpected(std::move(service.error()));
    const auto status = supervisor_of(*engine)->process_status(process_key_of(id));
    const bool running = status.kind == supervisor::ProcessStatus::Kind::starting ||
                         status.kind == supervisor::ProcessStatus::Kind::running;
    auto dirs = service_dirs_in_data(*engine, *service);
    if (!dirs) return std::unexpected(engine::EngineError::invalid(dirs.error().message()));
    const bool data_exists = folder_exists(dirs->data);

    auto recorded = record_service_on(*engine, *service, running, data_exists);
    if (!recorded) {
        const bool refused = recorded.error().kind == engine::EngineErrorKind::invalid;
        set_service_problem(*engine, id, refused ? std::optional(recorded.error().text()) : std::nullopt);
        return std::unexpected(std::move(recorded.error()));
    }
    sites::refresh_sites(*engine);
    set_service_problem(*engine, id, std::nullopt);
    // The port may have been settled just now: start with the service as the settings hold it.
    auto current = find_service(*engine, id);
    if (current) service = std::move(current);
    return services_of(*engine)->tasks.spawn(supervisor_of(*engine)->executor(),
                                             run_start_job(engine, std::move(*service)));
}

namespace {

asio::awaitable<Status> run_start_job(std::shared_ptr<engine::Engine> engine, Service service) {
    auto id = service.id;
    auto started = co_await start_service_process(engine, std::move(service), true);
    if (!started) set_progress(*engine, id, started.error().message());
    co_return started;
}

} // namespace

asio::awaitable<engine::EngineResult<void>> stop_service(std::shared_ptr<engine::Engine> engine, std::string id) {
    auto service = find_service(*engine, id);
    if (!service) co_return std::unexpected(std::move(service.error()));
    auto off = engine::change_settings(*engine, [&id](config::Config& config) { config.services[id].enabled = false; });
    if (!off) co_return std::unexpected(std::move(off.error()));
    sites::refresh_sites(*engine);
    co_await supervisor::stop_named_process(supervisor_of(*engine), process_key_of(id));
    set_progress(*engine, id, std::nullopt);
    set_service_problem(*engine, id, std::nullopt);
    co_return engine::EngineResult<void>{};
}

asio::awaitable<engine::EngineResult<void>> remove_service(std::shared_ptr<engine::Engine> engine, std::string id,
                                                           bool delete_data) {
    auto service = find_service(*engine, id);
    if (!service) co_return std::unexpected(std::move(service.error()));
    if (service->id == service->entry->id) {
        co_return std::unexpected(
            engine::EngineError::invalid(fmt::format("{} is built in. Turn it off instead.", service_title(*service))));
    }
    co_await supervisor::stop_named_process(supervisor_of(*engine), process_key_of(id));
    auto dirs = service_dirs_in_data(*engine, *service);
    auto forget = [engine, id] {
        return engine::change_settings(*engine, [&id](config::Config& config) { config.services.erase(id); });
    };
    auto forgotten = co_await run_blocking(std::move(forget));
    if (!forgotten) co_return std::unexpected(engine::EngineError::other(forgotten.error().message()));
    if (!*forgotten) co_return std::unexpected(std::move(forgotten->error()));
    auto refresh = [engine] { sites::refresh_sites(*engine); };
    co_await run_blocking(std::move(refresh));
    set_progress(*engine, id, std::nullopt);
    {
        std::lock_guard lock(services_of(*engine)->blocked_ports_lock);
        auto& blocked = services_of(*engine)->blocked_ports;
        if (auto it = blocked.find(id); it != blocked.end()) blocked.erase(it);
    }
    std::optional<std::string> kept;
    if (delete_data && dirs) {
        auto remove = [services = services_folder(*engine), data = dirs->data,
                       trash = services_of(*engine)->trash] {
            // Only what a stopped server left in its temporary folder: nothing to keep.
            std::error_code ec;
            std::filesystem::remove_all(mysql_tmp_path(data), ec);
            return trash_service_data(services, data, trash);
        };
        auto removed = co_await run_blocking(std::move(remove));
        if (!removed) {
            const auto why = removed.error().message();
            log::warn("services", "couldn't move a removed service's data to the trash", {{"service", id}, {"error", why}});
            kept = fmt::format("{} was removed, but its data folder couldn't go to the Trash: {}. It's still in {}.",
                               service_title(*service), why, dirs->data.string());
        }
    }
    if (service->kind() == ServiceKind::mail) {
        const auto services = engine::services_snapshot(*engine);
        if (update_endpoint_if_changed(*engine, mailpit_process_def(services, services_folder(*engine)))) {
            co_await stop_php_servers(supervisor_of(*engine));
        }
    }
    if (kept) co_return std::unexpected(engine::EngineError::other(std::move(*kept)));
    co_return engine::EngineResult<void>{};
}

Status trash_service_data(const std::filesystem::path& services, const std::filesystem::path& folder,
                          const std::filesystem::path& trash) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto root = fs::canonical(services, ec);
    if (ec) return {};  // no services folder: nothing to delete
    // The folder itself may be a link (removed as a link); the folders above it must not lead out.
    const auto parent = fs::weakly_canonical(folder.parent_path(), ec);
    if (ec) return fail(system_error("couldn't resolve the data folder", ec));
    auto [end, at] = std::mismatch(root.begin(), root.end(), parent.begin(), parent.end());
    if (end != root.end() || folder.filename().empty() || folder.filename() == "." || folder.filename() == "..") {
        return fail("the data folder " + folder.string() + " isn't inside " + root.string());
    }
    const auto target = parent / folder.filename();
    if (fs::symlink_status(target, ec).type() == fs::file_type::not_found) return {};  // nothing to move
    if (auto refused = platform::move_to_recycle_bin(target, trash)) return fail(std::move(*refused));
    return {};
}

void start_enabled_services(std::shared_ptr<engine::Engine> engine) {
    const auto settings = engine::config_snapshot(*engine);
    // PHP's first settings are made for the mail catcher as configured now.
    update_endpoint_if_changed(*engine, mailpit_process_def(settings.services, services_folder(*engine)));
    for (const auto& service : list_services(settings.services)) {
        if (!service.enabled) continue;
        if (unavailable_reason(service.kind(), service.version, this_system())) continue;
        // A refusal has put its text beside the service already.
        (void)start_service(engine, service.id);
    }
    services_of(*engine)->tasks.spawn(supervisor_of(*engine)->executor(), port_wait_watcher(engine));
    services_of(*engine)->tasks.spawn(supervisor_of(*engine)->executor(), mail_counts_watcher(engine));
}

} // namespace wyvel::services
