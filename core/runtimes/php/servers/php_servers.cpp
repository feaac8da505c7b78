#include "core/runtimes/php/servers/php_servers.hpp"

#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/config/config.hpp"
#include "core/config/config_error.hpp"
#include "core/config/php_settings.hpp"
#include "core/engine/composer_cache.hpp"
#include "core/downloads/publishers.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/platform/child_process.hpp"
#include "core/runtimes/php/php_ini.hpp"
#include "core/runtimes/php/installs/php_install.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/runtimes/php/reverb_app.hpp"
#include "core/runtimes/php/installs/system_php.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/runtimes_of.hpp"
#include "core/sites/site.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

namespace wyvel::runtimes::php {
namespace {

constexpr auto ready_limit = std::chrono::seconds(15);
// A fresh worker costs its first requests page faults and cold caches: replaced every 500
// requests, that came to about 25 us of PHP's CPU on each request of a hello page. Replacement
// stays, so a script that leaks still gives its memory back now and then.
constexpr unsigned default_worker_requests = 10000;

// WYVEL_PHP_WORKER_REQUESTS (above 0) lets tests see replacements within a few hundred requests.
unsigned worker_requests() {
    static const unsigned requests = [] {
        const char* text = std::getenv("WYVEL_PHP_WORKER_REQUESTS");
        if (!text) return default_worker_requests;
        const std::string_view value(text);
        unsigned n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc{} || end != value.data() + value.size() || n == 0) return default_worker_requests;
        return n;
    }();
    return requests;
}

} // namespace

std::string php_server_name(std::string_view version, bool debug, unsigned slot) {
    std::string name = fmt::format("php:{}", version);
    if (slot > 0) name += fmt::format("#{}", slot + 1);
    if (debug) name += ":debug";
    return name;
}

Result<fs::path> php_server_socket(const PhpState& state, std::string_view name) {
    std::string file = "php-";
    for (char c : name) file += std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? c : '-';
    return php_colon_free_path(state, file + ".sock", config::max_socket_path);
}

supervisor::ProcessLaunch php_cgi_process_def(const PhpState& state, const std::string& name, std::string_view version,
                                           const PhpServerAddress& address, const fs::path& ini, std::string scan_dirs) {
    supervisor::ProcessLaunch launch;
    launch.name = name;
    launch.program = php_cgi_path(state, version).string();
    // FastCGI has no authentication: a loopback port would let any local account run PHP as this
    // user, so the server listens only on a socket in a private folder (the ':' of a port never
    // appears in its path, so php-cgi can't take it for one).
    launch.args = {"-b", address.string(), "-c", ini.string()};
    // Two workers under a master that holds the socket, though the server runs one request at a
    // time: the worker that served its requests ends and the other, already waiting, takes the
    // next request while the master starts its replacement. With one, every last request
    // waited for a fresh worker's start; a lone php-cgi would even leave the socket closed.
    launch.env = {{"PHPRC", ini.parent_path().string()},
                {"PHP_INI_SCAN_DIR", std::move(scan_dirs)},
                {"PHP_FCGI_MAX_REQUESTS", std::to_string(worker_requests())},
                {"PHP_FCGI_CHILDREN", "2"}};
    // php-cgi binds and listens in one go: its socket's file is there once it listens. The
    // supervisor removes the file of an earlier run before it starts the server.
    launch.ready = supervisor::ReadyFile{address.string()};
    launch.ready_timeout = ready_limit;
    launch.restart_on_exit = true;
    if (name.ends_with(":debug")) launch.quiet = {"Could not connect to debugging client"};
    return launch;
}

asio::awaitable<Status> ensure_php_version(std::shared_ptr<PhpState> state, std::string version,
                                           std::function<void(float)> progress) {
    // The line becomes a folder name.
    if (!is_known_minor(version)) co_return fail(fmt::format("PHP {} isn't supported", version));
    if (php_version_installed(*state, version)) co_return Status{};
    // One install per line: a second caller waits and then finds it installed.
    auto guard = co_await state->installs.lock("php:" + version);
    const auto aside = php_download_dir(*state, version).second;
    if (auto restored = co_await restore_unfinished_php_swap(version, php_version_dir(*state, version), aside,
                                                             state->installer->retry);
        !restored)
        co_return fail(restored.error().text());
    if (php_version_installed(*state, version)) co_return Status{};
    Status attempt;
    // Where nobody publishes builds for this platform, only the system's packages bring a line.
    if (system_php_present(version) || state->installer->releases->origin.empty()) {
        auto install = [state, version] { return install_system_php(*state, version); };
        auto linked = co_await run_blocking(std::move(install));
        if (!linked) {
            attempt = fail(std::move(linked.error()));
        } else if (!*linked) {
            attempt = fail(linked->error().text());
        }
    } else {
        auto installed = co_await install_listed_php(state, version, std::move(progress));
        if (!installed) attempt = fail(installed.error().text());
    }
    // Whatever came of the attempt, projects' constraints are matched again against the lines now there.
    engine::clear_composer_cache(*state->composer);
    co_return attempt;
}

namespace {

ServerFileInputs server_file_inputs(const PhpState& state) {
    std::lock_guard hold(state.settings_lock);
    return {state.settings, state.xdebug, state.mail_port};
}

// Every folder whose change can change what a line's servers start with: the line's programs
// and extensions, the generated settings, the prepend file and the user's ini folders.
std::vector<fs::path> server_file_folders(const PhpState& state, std::string_view version, bool debug) {
    const fs::path line = php_version_dir(state, version);
    const fs::path generated = php_generated_dir(state, version);
    std::vector<fs::path> folders = {line.parent_path(),         line, php_ext_dir(state, version),
                                     generated.parent_path(),    generated,
                                     state.data_dir / "php",     state.data_dir / "php" / version};
    if (debug) {
        folders.push_back(generated / "debug");
        folders.push_back(state.data_dir / "generated");
    }
    return folders;
}

// Installs the line when it is missing and writes its settings files; what its servers start with.
asio::awaitable<Result<ServerFiles>> prepare_server_files(std::shared_ptr<PhpState> state, std::string version,
                                                          bool debug) {
    if (auto ensured = co_await ensure_php_version(state, version); !ensured)
        co_return fail(fmt::format("Installing PHP {} failed: {}", version, ensured.error().message()));

    auto generated = ensure_php_ini_dir(*state, version);
    if (!generated) co_return fail(generated.error().message());
    fs::path ini = *generated / "php.ini";
    if (debug) {
        const fs::path folder = *generated / "debug";
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) co_return fail(system_error(folder.string(), ec).message());
        ini = folder / "php.ini";
        if (auto written = write_if_changed(ini, php_ini_text(*state, version) + xdebug_ini_text(*state, version));
            !written)
            co_return fail(written.error().message());
    }
    co_return ServerFiles{ini, php_ini_scan_dirs(*state, version, *generated)};
}

} // namespace

namespace {

bool runs_as_started(PhpState& state, const supervisor::Supervisor& supervisor, const std::string& name,
                     const ServerFiles& files) {
    {
        std::lock_guard hold(state.ports_lock);
        auto it = state.launched.find(name);
        if (it == state.launched.end() || !(it->second == files)) return false;
    }
    return supervisor.process_status(name).kind == supervisor::ProcessStatus::Kind::running;
}

// The address of the server in `slot` when it runs as its files say, with nothing to await.
std::optional<PhpServerAddress> running_as_is(PhpState& state, const supervisor::Supervisor& supervisor,
                                              const std::string& version, bool debug, unsigned slot) {
    auto files = state.server_files.find(debug ? version + ":debug" : version, server_file_inputs(state));
    if (!files) return std::nullopt;
    const std::string name = php_server_name(version, debug, slot);
    std::optional<PhpServerAddress> address;
    {
        std::lock_guard hold(state.ports_lock);
        if (auto it = state.addresses.find(name); it != state.addresses.end()) address = it->second;
    }
    if (!address || !runs_as_started(state, supervisor, name, *files)) return std::nullopt;
    return address;
}

// Starts (or finds running) the server of the line in `slot`.
asio::awaitable<Result<PhpServerAddress>> start_php_server_in(std::shared_ptr<PhpState> state,
                                                                     std::shared_ptr<supervisor::Supervisor> supervisor,
                                                                     std::string version, bool debug, unsigned slot) {
    const std::string files_key = debug ? version + ":debug" : version;
    const auto inputs = server_file_inputs(*state);
    auto files = state->server_files.find(files_key, inputs);
    if (!files) {
        const auto ticket = is_known_minor(version) ? state->server_files.watch(server_file_folders(*state, version, debug))
                                                    : std::nullopt;
        auto prepared = co_await prepare_server_files(state, version, debug);
        if (!prepared) co_return fail(std::move(prepared.error()));
        if (ticket) state->server_files.keep(*ticket, files_key, inputs, *prepared);
        files = std::move(*prepared);
    }

    const std::string name = php_server_name(version, debug, slot);
    std::optional<PhpServerAddress> kept;
    {
        std::lock_guard hold(state->ports_lock);
        if (auto it = state->addresses.find(name); it != state->addresses.end()) kept = it->second;
    }
    if (!kept) {
        auto find = [state, name] { return php_server_socket(*state, name); };
        auto socket = co_await run_blocking(std::move(find));
        if (!socket) co_return fail(std::move(socket.error()));
        kept = std::move(*socket);
        std::lock_guard hold(state->ports_lock);
        state->addresses[name] = *kept;
        ++state->server_starts;
    }
    const PhpServerAddress address = *kept;
    // A server that runs with the files it was started with needs no look by the supervisor: the
    // request waits for it with the server idle.
    if (runs_as_started(*state, *supervisor, name, *files)) co_return address;
    auto launch = php_cgi_process_def(*state, name, version, address, files->ini, files->scan_dirs);
    auto started = co_await supervisor::ensure_process_running(supervisor, std::move(launch));
    std::lock_guard hold(state->ports_lock);
    if (!started) {
        state->addresses.erase(name);
        state->launched.erase(name);
        co_return fail(started.error().message());
    }
    state->launched[name] = *files;
    co_return address;
}

std::shared_ptr<ServerSlots> server_slots(PhpState& state, const std::string& key) {
    std::lock_guard hold(state.pools_lock);
    auto& slots = state.pools[key];
    // A server whose worker is being replaced has its second one ready: it isn't passed over.
    // The patience is short: what the oldest waiter lets local ones take becomes the tail latency.
    if (!slots)
        slots = std::make_shared<ServerSlots>(php_servers_per_line, php_waiting_max, std::chrono::milliseconds(2),
                                              worker_requests(), std::chrono::milliseconds(0));
    return slots;
}

// The worker of the server `name`: every process under its master. The master forks a fresh
// one when it ends.
void end_php_worker(const std::shared_ptr<supervisor::Supervisor>& supervisor, const std::string& name) {
    const auto entry = supervisor->entry(name);
    if (!entry || !entry->pid) return;
    const auto workers = platform::process_descendants(*entry->pid);
    for (auto worker : workers) {
        log::info("php", "ending a PHP worker whose request was abandoned", {{"server", name}, {"pid", worker}});
        platform::kill_process_tree(worker);
    }
}

} // namespace

asio::awaitable<Result<PhpServerAddress>> start_php_server(std::shared_ptr<PhpState> state,
                                                                  std::shared_ptr<supervisor::Supervisor> supervisor,
                                                                  std::string version, bool debug) {
    co_return co_await start_php_server_in(std::move(state), std::move(supervisor), std::move(version), debug, 0);
}

asio::awaitable<Result<TakenPhpServer>> take_php_server(std::shared_ptr<PhpState> state,
                                                        std::shared_ptr<supervisor::Supervisor> supervisor,
                                                        std::string version, bool debug,
                                                        std::chrono::milliseconds wait_limit, SendAhead send_ahead) {
    auto slots = server_slots(*state, debug ? version + ":debug" : version);
    ServerSlots::Ahead ahead;
    if (send_ahead) {
        // Only to a server that runs as it is: one about to start or restart would lose it.
        ahead.send = [state, supervisor, version, debug, send = std::move(send_ahead)](
                         unsigned slot, const asio::any_io_executor& loop, std::function<void(bool whole)>& ready,
                         std::function<void()>& stop) {
            auto address = running_as_is(*state, *supervisor, version, debug, slot);
            return address && send(*address, loop, ready, stop);
        };
        ahead.end_worker = [supervisor, version, debug](unsigned slot) {
            end_php_worker(supervisor, php_server_name(version, debug, slot));
        };
    }
    auto taken = co_await slots->take(wait_limit, std::move(ahead));
    if (!taken) co_return fail(std::move(taken.error()));
    std::shared_ptr<ServerSlots::Hold> hold(std::move(*taken));
    const unsigned slot = hold->slot();
    auto address = co_await start_php_server_in(state, supervisor, version, debug, slot);
    if (!address) co_return fail(std::move(address.error()));
    TakenPhpServer server;
    server.address = std::move(*address);
    server.worker_spent = hold->worker_spent();
    server.sent_ahead = hold->sent_ahead();
    server.hold = std::move(hold);
    server.end_worker = [supervisor, name = php_server_name(version, debug, slot)] { end_php_worker(supervisor, name); };
    co_return server;
}

Status start_php(engine::Engine& engine) {
    auto state = std::make_shared<PhpState>(data_dir_of(engine));
    state->ca_bundle = tool_env_of(engine).ca_bundle;
    state->composer = composer_cache_of(engine);
    const auto config = engine::config_snapshot(engine);
    state->settings = config.php_settings;
    state->xdebug = config.xdebug;
    if (auto written = write_custom_ini_template(*state); !written)
        return fail(fmt::format("Couldn't create {}: {}", (data_dir_of(engine) / "php" / "conf.d").string(),
                                written.error().message()));
    for (auto minor : php_minor_versions) {
        if (!php_version_installed(*state, minor)) continue;
        if (auto made = ensure_version_conf_d(*state, minor); !made)
            log::warn("php", "couldn't create the version's ini folder",
                      {{"minor", std::string(minor)}, {"error", made.error().message()}});
    }
    state->installer->releases->origin = downloads::publishers().origins.php;
    state->installer->supervisor = supervisor_of(engine);
    if (runtimes_of(engine)) {
        state->installer->releases->builds_list = [runtimes = runtimes_of(engine)] {
            return runtimes->builds.get(true);
        };
        runtimes_of(engine)->php_versions = [state] {
            std::vector<RuntimesState::PhpLine> out;
            for (auto& entry : php_version_list(*state))
                out.push_back({std::move(entry.minor), entry.installed, std::move(entry.unavailable)});
            return out;
        };
        runtimes_of(engine)->php_updates = [state] { return php_updates(state); };
        // Installs asked for through the API show their progress; a site's first visit doesn't.
        auto progress_of = [&engine](const std::string& version) {
            return [&engine, label = "PHP " + version](float fraction) {
                runtimes::record_install_progress(engine, label, fraction);
            };
        };
        runtimes_of(engine)->update_php = [state, progress_of](std::string version) {
            auto progress = progress_of(version);
            return update_php_line(state, std::move(version), std::move(progress));
        };
        runtimes_of(engine)->install_php = [state, progress_of](std::string version) {
            auto progress = progress_of(version);
            return ensure_php_version(state, std::move(version), std::move(progress));
        };
    }
    wire_php_services(engine);
    php_of(engine) = std::move(state);
    return {};
}

std::chrono::seconds php_answer_limit(const PhpState& state) {
    std::lock_guard hold(state.settings_lock);
    if (state.settings.max_execution_time == 0) return std::chrono::seconds(0);
    return std::chrono::seconds(state.settings.max_execution_time) + php_answer_margin;
}

asio::awaitable<Result<TakenPhpServer>> php_server_for_site(std::weak_ptr<engine::Engine> weak,
                                                            const sites::Site& site, bool wants_debug,
                                                            SendAhead send_ahead) {
    auto engine = weak.lock();
    if (!engine || !php_of(*engine) || !supervisor_of(*engine)) co_return fail("Quenlo is shutting down");
    const auto choice = php_version_for_site(*engine, site);
    const bool debug = wants_debug && xdebug_active_for(*php_of(*engine), choice.version);
    const auto starts_before = php_of(*engine)->server_starts.load();
    // A request waits for a busy line no longer than it would for the answer itself.
    auto limit = php_answer_limit(*php_of(*engine));
    if (limit.count() == 0) limit = std::chrono::seconds(300);
    auto server =
        co_await take_php_server(php_of(*engine), supervisor_of(*engine), choice.version, debug, limit,
                                 std::move(send_ahead));
    // A request that found its server running changes nothing clients show.
    if (!server || php_of(*engine)->server_starts.load() != starts_before)
        engine::emit_state_changed(*engine);
    co_return server;
}

} // namespace wyvel::runtimes::php
