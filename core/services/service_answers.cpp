#include "core/services/service_answers.hpp"

#include "core/base/log.hpp"
#include "core/base/quoting.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/services/board.hpp"
#include "core/services/installs/install.hpp"
#include "core/ports/service_ports.hpp"
#include "core/services/services_of.hpp"
#include "core/services/sites/local_credentials.hpp"
#include "core/services/running/port_clash.hpp"
#include "core/services/sites/reverb_credentials.hpp"
#include "core/services/service_state.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;
using Texts = std::map<std::string, std::string, std::less<>>;

constexpr std::string_view log_target = "services";

std::optional<std::string_view> text_of(const Texts& texts, std::string_view id) {
    auto it = texts.find(id);
    if (it == texts.end()) return std::nullopt;
    return it->second;
}

Texts copy_texts(std::mutex& lock, const Texts& texts) {
    std::lock_guard guard(lock);
    return texts;
}

// A start whose job is still busy says so with one of these stage words; any other text that a
// stopped service keeps is the failure of its last start.
bool names_a_stage(std::string_view text) {
    constexpr std::array<std::string_view, 6> stages = {"Downloading", "Unpacking", "Building",
                                                        "Checking",    "Preparing", "Adding"};
    return std::ranges::any_of(stages, [&](std::string_view stage) { return text.starts_with(stage); });
}

std::optional<std::string> some(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    return std::string(*text);
}

std::string http_address(std::uint16_t port) {
    return fmt::format("http://127.0.0.1:{}", port);
}

std::optional<std::string> web_url(const engine::Engine& engine, const Service& service) {
    switch (service.entry->web_page) {
    case WebPage::main_port:
        return http_address(service.port);
    case WebPage::companion_port:
        if (auto page = service_listen_port(engine, service); page != 0) return http_address(page);
        return std::nullopt;
    case WebPage::none:
        break;
    }
    return std::nullopt;
}

bool postgis_busy(const engine::Engine& engine, std::string_view id) {
    auto& book = services_of(engine)->book;
    std::lock_guard lock(book.postgis_busy_lock);
    return book.postgis_busy.contains(id);
}

// Answers only read: a data directory that isn't there is not made by asking about it.
bool has_data_dir(const engine::Engine& engine) {
    std::error_code ec;
    return fs::is_directory(data_dir_of(engine), ec);
}

LocalCredentials credentials_for_answer(const engine::Engine& engine) {
    if (!has_data_dir(engine)) return {};
    auto loaded = load_local_credentials(data_dir_of(engine));
    if (loaded) return *loaded;
    // The answer still goes out; only the two key values are empty.
    log::warn(log_target, "couldn't read the local service keys", {{"error", loaded.error().message()}});
    return {};
}

// Deep enough for <kind>/<version>/<unpacked folder>/bin and postgres' share/extension. A server's
// data folder is written all the time and holds no program; a download still unpacking counts
// once it is renamed into place.
platform::KeptReads<bool>& program_reads(const engine::Engine& engine) {
    auto& board = *services_of(engine);
    std::call_once(board.program_reads_made, [&] {
        auto not_programs = [](const fs::path& below) {
            const auto name = below.filename().native();
            const bool data = std::distance(below.begin(), below.end()) == 2 && (name == "data" || name.starts_with("data-"));
            return data || name.ends_with(".partial");
        };
        board.program_reads = std::make_unique<platform::KeptReads<bool>>(
            std::vector<platform::WatchedTree::Root>{{services_folder(engine), 4, not_programs}});
    });
    return *board.program_reads;
}

bool program_installed(const platform::KeptReads<bool>::Look& look, const Result<ServiceDirs>& dirs,
                       const Service& service) {
    if (!dirs) return false;
    return look.get("program " + dirs->install.native() + " " + std::string(service.entry->program),
                    [&] { return service_program(dirs->install, service).has_value(); });
}

// Read each time, not kept: the package manager changes nothing the kept reads watch.
bool packaged_programs_present(const Service& service) {
    const auto system = system_source(service.kind(), service.version);
    return system && system_programs_present(*system);
}

std::uint16_t next_port(const ServiceCatalogueEntry& entry, std::span<const std::uint16_t> taken) {
    auto port = ports::next_free_service_port(entry.id, entry.port, entry.companion.offset, taken);
    if (port) return *port;
    log::warn(log_target, "no free port for a new service", {{"kind", entry.id}, {"error", port.error().message()}});
    return entry.port;
}

} // namespace

StateDetail service_state_detail(const supervisor::ProcessStatus& status, bool enabled,
                                 std::optional<std::string_view> progress,
                                 std::optional<std::string_view> failed_start) {
    using Kind = supervisor::ProcessStatus::Kind;
    switch (status.kind) {
    case Kind::starting:
        return {ServiceState::starting, some(progress)};
    case Kind::running:
        return {ServiceState::running, some(progress)};
    case Kind::restarting:
        return {ServiceState::starting, fmt::format("Exited, restarting in {} s: {}", status.delay_s, status.message)};
    case Kind::failed:
        return {ServiceState::failed, some(status.message)};
    case Kind::exited:
    case Kind::stopped:
        if (!status.message.empty()) return {ServiceState::stopped, status.message};
        break;
    }
    // No process at all: what the last start left behind decides.
    if (auto refused = some(failed_start)) return {ServiceState::failed, std::move(refused)};
    auto text = some(progress);
    if (!enabled || !text) return {ServiceState::stopped, std::nullopt};
    auto state = names_a_stage(*text) ? ServiceState::starting : ServiceState::failed;
    return {state, std::move(text)};
}

std::optional<std::string> service_client_url(const Service& service) {
    const auto& client = service.entry->client_url;
    if (client.before_port.empty()) return std::nullopt;
    auto url = fmt::format("{}{}{}", client.before_port, service.port, client.after_port);
    if (!client.named) return url;
    // Spaces become %20; so does anything else a hand-edited version could smuggle into the query.
    return url + "?name=" + percent_encode_segment("Quenlo " + service_title(service)) +
           "&env=local&statusColor=F5A524";
}

std::uint16_t service_listen_port(const engine::Engine& engine, const Service& service) {
    if (auto companion = companion_port(service.kind(), service.port)) return *companion;
    if (!service.entry->chosen_web_port) return 0;
    auto& book = services_of(engine)->book;
    {
        std::lock_guard lock(book.admin_ports_lock);
        if (auto it = book.admin_ports.find(service.id); it != book.admin_ports.end()) return it->second;
    }
    auto web = book.mail_web_port.load();
    return web != 0 ? web : ports::default_mail_web_port;
}

EnvVars service_env_template(const engine::Engine& engine, const Service& service, EnvStyle style,
                             std::string_view database, const LocalCredentials& credentials) {
    auto vars = app_env_vars(service, service_listen_port(engine, service), style, database, credentials);
    if (!service.entry->runs_on_php || !has_data_dir(engine)) return vars;
    auto dirs = service_dirs_in_data(engine, service);
    if (!dirs) return vars; // the placeholders stay
    const auto app = reverb_credentials(*dirs);
    auto replace_all = [](std::string& text, std::string_view from, std::string_view to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    for (auto& [name, value] : vars) {
        replace_all(value, "{id}", app.id);
        replace_all(value, "{key}", app.key);
        replace_all(value, "{secret}", app.secret);
    }
    return vars;
}

namespace {

std::vector<ServiceExtensionView> extension_views(const engine::Engine& engine, const Service& service,
                                                  const ServiceSettingsMap& settings,
                                                  const platform::KeptReads<bool>::Look& look) {
    if (service.kind() != ServiceKind::postgres) return {};
    ServiceExtensionView postgis{.name = "postgis", .label = "PostGIS", .state = "off", .detail = {}};
    const auto dirs = service_dirs_in_data(engine, service);
    if (postgis_busy(engine, service.id)) {
        postgis.state = "adding";
    } else if (dirs && look.get("postgis " + dirs->install.native(), [&] { return postgis_files_present(dirs->install); })) {
        postgis.state = "on";
    } else if (auto outcome = ports::postgis_add_outcome(services_of(engine)->book, service.id);
               outcome && *outcome) {
        postgis.state = "failed";
        postgis.detail = **outcome;
    } else {
        const auto entry = settings.find(service.id);
        const bool wanted = entry != settings.end() &&
                            std::ranges::find(entry->second.extensions, "postgis") != entry->second.extensions.end();
        if (wanted && !program_installed(look, dirs, service))
            postgis.detail = fmt::format("Quenlo adds PostGIS when {} starts.", service_title(service));
    }
    return {std::move(postgis)};
}

} // namespace

std::vector<ServiceExtensionView> service_extension_views(const engine::Engine& engine, const Service& service,
                                                          const ServiceSettingsMap& settings) {
    return extension_views(engine, service, settings, program_reads(engine).look());
}

Service as_shown(const engine::Engine& engine, const ServiceSettingsMap& settings, std::span<const Service> services,
                 Service service) {
    if (auto port = port_when_turned_on(services_folder(engine), settings, services, service); port && *port)
        service.port = **port;
    return service;
}

std::vector<ServiceView> service_views(const engine::Engine& engine, const ServiceSettingsMap& settings) {
    const auto services = list_services(settings);
    const auto base = services_folder(engine);
    const auto& facts = this_system();
    const auto progress = copy_texts(services_of(engine)->progress_lock, services_of(engine)->progress);
    const auto failed_starts =
        copy_texts(services_of(engine)->service_problems_lock, services_of(engine)->service_problems);
    const auto credentials = credentials_for_answer(engine);
    const auto look = program_reads(engine).look();

    std::vector<ServiceView> views;
    views.reserve(services.size());
    for (const auto& listed : services) {
        const Service service = as_shown(engine, settings, services, listed);
        const auto& entry = *service.entry;
        const auto process = "service:" + service.id;
        const auto status = supervisor_of(engine) ? supervisor_of(engine)->process_status(process)
                                                  : supervisor::ProcessStatus::stopped();
        auto shown = service_state_detail(status, service.enabled, text_of(progress, service.id),
                                          text_of(failed_starts, service.id));
        const auto dirs = service_dirs(base, service);

        ServiceView view;
        view.id = service.id;
        view.kind = std::string(entry.id);
        view.label = std::string(entry.label);
        view.version = service.version;
        view.title = service_title(service);
        view.port = service.port;
        view.state = shown.state;
        view.autostart = service.enabled;
        view.installed = program_installed(look, dirs, service);
        view.system_programs = packaged_programs_present(service);
        view.unavailable_reason = unavailable_reason(service.kind(), service.version, facts);
        view.available = !view.unavailable_reason;
        view.detail = std::move(shown.detail);
        for (auto& [name, value] : service_env_template(engine, service, EnvStyle::laravel, "", credentials))
            view.connection.push_back({std::move(name), std::move(value)});
        view.log_source = process;
        if (dirs) view.data_path = dirs->data.string();
        // Linux paths have no extended-length form to strip.
        view.display_data_path = view.data_path;
        view.removable = service.id != entry.id;
        view.client_url = service_client_url(service);
        view.web_url = web_url(engine, service);
        view.problem = blocked_port(engine, service.id);
        // Backups don't exist yet, so no service has a last backup time.
        if (service.port != entry.port) {
            if (auto holder = clashing_service(base, settings, services, service.id, service.kind(), entry.port))
                view.standard_port_holder = service_title(*holder);
        }
        view.extensions = extension_views(engine, service, settings, look);
        views.push_back(std::move(view));
    }
    return views;
}

std::vector<ServiceKindInfo> addable_service_kinds(const engine::Engine& engine, const SystemFacts& facts) {
    const auto settings = engine::services_snapshot(engine);
    const auto services = list_services(settings, facts.platform);
    const auto base = services_folder(engine);

    std::vector<std::uint16_t> taken;
    for (const auto& service : services) {
        if (!service_holds_port(base, settings, service)) continue;
        for (auto port : service_ports(service.kind(), service.port)) taken.push_back(port);
    }

    std::vector<ServiceKindInfo> kinds;
    for (const auto& entry : service_catalogue()) {
        if (!kind_offered(entry.kind, facts.platform)) continue;
        kinds.push_back(service_kind_info(entry, next_port(entry, taken), services, base, facts));
    }
    return kinds;
}

} // namespace wyvel::services
