#include "core/services/running/start_service.hpp"

#include "core/api/event.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/services/board.hpp"
#include "core/engine/notification_builders.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/ports/leftovers.hpp"
#include "core/ports/service_ports.hpp"
#include "core/services/running/command_lines.hpp"
#include "core/services/running/data_folder.hpp"
#include "core/services/installs/install.hpp"
#include "core/services/services_of.hpp"
#include "core/services/sites/local_credentials.hpp"
#include "core/services/installs/pgvector.hpp"
#include "core/services/installs/postgis_install.hpp"
#include "core/services/running/service_prep.hpp"
#include "core/services/service_state.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::services {

namespace {

constexpr std::string_view target = "services";

std::string process_key_of(const Service& service) { return "service:" + service.id; }

bool wants_postgis(const engine::Engine& engine, const Service& service) {
    const auto services = engine::services_snapshot(engine);
    auto it = services.find(service.id);
    if (it == services.end()) return false;
    const auto& extensions = it->second.extensions;
    return std::ranges::find(extensions, "postgis") != extensions.end();
}

// Adds the extensions the settings ask for before PostgreSQL starts. False: the service was turned
// off or removed meanwhile, and nothing should start.
asio::awaitable<bool> ensure_extensions_for(std::shared_ptr<engine::Engine> engine, Service service,
                                            std::filesystem::path install_folder) {
    bool waited = false;
    for (;;) {
        const bool needed = wants_postgis(*engine, service) && !postgis_files_present(install_folder);
        switch (ports::begin_postgis_add(services_of(*engine)->book, service.id, needed)) {
        case ports::PostgisBegin::running:
            if (!waited) set_progress(*engine, service.id, "Adding PostGIS");
            waited = true;
            co_await sleep_for(std::chrono::milliseconds(500));
            continue;
        case ports::PostgisBegin::marked: {
            engine::emit_state_changed(*engine);
            set_progress(*engine, service.id, "Adding PostGIS");
            std::optional<std::string> error = postgis_missing_text(service);
            if (!system_source(service.kind(), service.version))
                error = co_await install_postgis(
                    engine, service, install_folder,
                    {.retry_failed_manifest = false, .stop_if_running = true, .restart_after = false});
            if (error) log::warn(target, "couldn't add PostGIS", {{"service", service.id}, {"error", *error}});
            set_progress(*engine, service.id, std::nullopt);
            ports::finish_postgis_add(services_of(*engine)->book, service.id, std::move(error));
            engine::emit_state_changed(*engine);
            waited = true;
            break;
        }
        case ports::PostgisBegin::not_marked:
            break;
        }
        break;
    }
    if (!waited) co_return true;
    auto again = find_service(*engine, service.id);
    if (again && again->enabled) co_return true;
    set_progress(*engine, service.id, std::nullopt);
    co_return false;
}

// Frees the first taken port of the service from a leftover of an earlier run; otherwise records
// the block, tells the user once and answers the sentence the start ends with.
asio::awaitable<std::optional<std::string>> check_ports(std::shared_ptr<engine::Engine> engine, Service service) {
    const auto title = service_title(service);
    for (auto port : service_ports(service.kind(), service.port)) {
        auto probe = [port] { return ports::port_holder(port); };
        auto held = co_await run_blocking(std::move(probe));
        if (!held || !*held) continue;

        auto cleared =
            co_await ports::clear_leftover_on_port(port, ports::Protocol::tcp, data_dir_of(*engine));
        switch (cleared.kind) {
        case ports::ClearKind::no_holder: {
            // A holder of another user can't be looked into; the port is free only if it binds.
            auto again = [port] { return ports::port_holder(port).has_value(); };
            auto still = co_await run_blocking(std::move(again));
            if (still && !*still) continue;
            break;
        }
        case ports::ClearKind::cleared: {
            auto text = fmt::format("{} {} is starting again.", cleared.message, title);
            log::info(target, text);
            events_of(*engine)->send(api::NoticeEvent{std::move(text)});
            continue;
        }
        case ports::ClearKind::held:
            break;
        }
        auto sentence = fmt::format("{} You can also move {} to another port.",
                                    ports::port_held_message(port, title, cleared.holder), title);
        bool first = false;
        {
            std::lock_guard lock(services_of(*engine)->blocked_ports_lock);
            first = !services_of(*engine)->blocked_ports.contains(service.id);
            services_of(*engine)->blocked_ports.insert_or_assign(
                service.id, ports::PortProblem{port, cleared.holder, sentence, ports::port_retry_secs});
        }
        if (first) engine::raise_notification(*engine, engine::port_problem_notification(sentence, process_key_of(service)));
        co_return sentence;
    }
    co_return std::nullopt;
}

} // namespace

asio::awaitable<Status> start_service_process(std::shared_ptr<engine::Engine> engine, Service service,
                                              bool ensure_extensions) {
    const auto title = service_title(service);
    const auto key = process_key_of(service);

    // 1. Available here.
    if (auto reason = unavailable_reason(service.kind(), service.version, this_system())) {
        co_return fail(*ports::service_unavailable_error(title, *reason));
    }
    // 2. Folders; the id and version come from config.toml and are checked before they are paths.
    auto dirs = service_dirs_in_data(*engine, service);
    if (!dirs) co_return fail(dirs.error().message());

    // 3-5. Programs, one install per install folder at a time.
    std::filesystem::path program;
    std::optional<std::filesystem::path> php;
    {
        auto install_lock = co_await ports::service_start_lock(services_of(*engine)->book, dirs->install);
        if (service.entry->runs_on_php) {
            auto prepare = services_of(*engine)->prepare_php_app;
            if (!prepare) co_return fail(title + " can't start while Quenlo is starting. Try again in a moment.");
            auto app = co_await prepare(engine, service.id, service.version, dirs->install);
            if (!app) co_return fail(std::move(app.error()));
            program = std::move(app->script);
            php = std::move(app->php);
        } else {
            InstallEnv env;
            // Downloads trust what the daemon's children trust: the system roots and the local authority.
            env.http.ca_bundle = tool_env_of(*engine).ca_bundle;
            env.progress = [engine, id = service.id](std::string_view text) {
                set_progress(*engine, id, std::string(text));
            };
            auto installed = co_await install_service_binaries(service, dirs->install,
                                                               download_source(service.kind(), service.version),
                                                               std::move(env));
            if (!installed) co_return fail(installed.error().message());
            program = std::move(*installed);
        }
    }

    // 6. PHP sends mail to the catcher: a moved endpoint means PHP must start again.
    if (service.kind() == ServiceKind::mail) {
        const auto services = engine::services_snapshot(*engine);
        if (update_endpoint_if_changed(*engine, mailpit_process_def(services, services_folder(*engine)))) {
            co_await stop_php_servers(supervisor_of(*engine));
        }
    }

    // 7. Extensions.
    if (ensure_extensions && service.kind() == ServiceKind::postgres) {
        // The system's PostgreSQL loads extensions from its own folders, never from these links.
        if (!system_source(service.kind(), service.version)) add_pgvector_if_missing(engine, service, dirs->install);
        if (!co_await ensure_extensions_for(engine, service, dirs->install)) co_return Status{};
    }

    // 8-9. Port check, unless the process is on its way already.
    const auto status = supervisor_of(*engine)->process_status(key);
    const bool live = status.kind == supervisor::ProcessStatus::Kind::starting ||
                      status.kind == supervisor::ProcessStatus::Kind::running;
    if (!live) {
        if (auto held = co_await check_ports(engine, service)) co_return fail(std::move(*held));
    }
    {
        std::lock_guard lock(services_of(*engine)->blocked_ports_lock);
        if (auto it = services_of(*engine)->blocked_ports.find(service.id);
            it != services_of(*engine)->blocked_ports.end()) {
            services_of(*engine)->blocked_ports.erase(it);
        }
    }

    // 10-12. Data folder, first use only.
    set_progress(*engine, service.id, "Preparing");
    {
        auto data_lock = co_await ports::service_start_lock(services_of(*engine)->book, dirs->data);
        auto prepared = co_await prepare_data_folder(service, dirs->data, program, this_server_host());
        if (!prepared) co_return prepared;
    }

    // 13. Definition.
    set_progress(*engine, service.id, std::nullopt);
    auto admin = [engine, service] {
        if (auto companion = companion_port(service.kind(), service.port)) return *companion;
        return service.entry->chosen_web_port ? ports::chosen_web_port(services_of(*engine)->book, service.id)
                                              : std::uint16_t{0};
    };
    auto companion = co_await run_blocking(std::move(admin));
    if (!companion) co_return fail(companion.error().message());
    auto load = [data = data_dir_of(*engine)] { return load_local_credentials(data); };
    auto credentials = co_await run_blocking(std::move(load));
    if (!credentials) co_return fail(credentials.error().message());
    auto launch = service_process_def(service, *dirs, program, *companion, *credentials, this_server_host());
    // The script is the first argument of its PHP.
    if (php) launch.program = php->native();

    // 15-16. Run and announce.
    auto running = co_await supervisor::ensure_process_running(supervisor_of(*engine), std::move(launch));
    if (!running) co_return running;
    engine::emit_state_changed(*engine);
    co_return Status{};
}

std::string postgis_missing_text(const Service& service) {
    return fmt::format("PostGIS isn't in {}'s program folder. Install the package postgresql-{}-postgis-3, then "
                       "start it again.",
                       service_title(service), short_version(service.kind(), service.version));
}

} // namespace wyvel::services
