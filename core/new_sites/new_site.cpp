#include "core/new_sites/new_site.hpp"

#include "core/base/log.hpp"
#include "core/base/task_group.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/new_sites/new_sites_of.hpp"
#include "core/new_sites/step_command.hpp"
#include "core/platform/child_process.hpp"
#include "core/platform/files.hpp"
#include "core/project/text_helpers.hpp"
#include "core/base/utf8.hpp"
#include "core/running/command_output.hpp"
#include "core/runtimes/installers/node.hpp"
#include "core/runtimes/php/php_ini.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/servers/php_servers.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/runtimes_of.hpp"
#include "core/runtimes/system_runtimes.hpp"
#include "core/services/running/command_lines.hpp"
#include "core/services/running/service_control.hpp"
#include "core/services/service_state.hpp"
#include "core/site_processes/site_processes.hpp"
#include "core/sites/folders/env_file.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/folders/parked_folders.hpp"
#include "core/sites/site_changes.hpp"
#include "core/sites/site_registry.hpp"
#include "core/engine/site_url.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace wyvel::new_sites {
namespace {

namespace fs = std::filesystem;
using engine::Engine;
using engine::EngineError;
using engine::EngineResult;

constexpr std::string_view log_target = "new_sites";

std::unexpected<EngineError> invalid(std::string text) { return std::unexpected(EngineError::invalid(std::move(text))); }
std::unexpected<EngineError> other(std::string text) { return std::unexpected(EngineError::other(std::move(text))); }

std::string cause_text(const Error& error) { return error.code() ? error.code().message() : error.message(); }

// A name the installer can't mistake for an option and that is one host label.
bool usable_name(std::string_view name) {
    return !name.empty() && name.size() < 64 && name.front() != '-' &&
           std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// What every PHP command of the job runs with.
struct PhpRun {
    std::string version;
    fs::path program;
    std::vector<std::pair<std::string, std::string>> env;
};

// Why the job ended early when it was dismissed; nobody sees it, as the record is gone.
constexpr std::string_view stopped_text = "The job was dismissed.";

// Everything one job's steps share.
struct Job {
    std::shared_ptr<Engine> engine;
    NewSitePlace place;
    NewSiteRequest request;
    std::shared_ptr<JobControl> control;

    void log(std::string_view text) const { append_new_site_log(*engine, place.name, text); }
    void step(std::size_t index, std::string state, std::optional<std::string> meta = std::nullopt) const {
        set_new_site_step(*engine, place.name, index, std::move(state), std::move(meta));
    }
    bool stopped() const { return control->stopped; }
    NewSiteCommand command(platform::SpawnRequest spawn, std::string label, std::chrono::milliseconds limit) const {
        return {engine, place.name, std::move(spawn), std::move(label), control, limit};
    }
};

std::string whole_seconds_since(std::chrono::steady_clock::time_point start) {
    return fmt::format("{} s", std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
}

// The PHP line of the job, installed, with its settings folder and the environment of its commands.
asio::awaitable<EngineResult<PhpRun>> prepare_php(Job job) {
    auto& engine = *job.engine;
    const auto config = engine::config_snapshot(engine);
    PhpRun php;
    php.version = job.request.php.value_or(config.php_version);
    if (!runtimes::php::is_known_minor(php.version) || !php_of(engine)) {
        std::vector<std::string> lines(runtimes::php::php_minor_versions.begin(), runtimes::php::php_minor_versions.end());
        co_return invalid(fmt::format("PHP {} isn't offered. Use one of {}.", php.version, fmt::join(lines, ", ")));
    }
    auto installed = co_await runtimes::php::ensure_php_version(php_of(engine), php.version);
    if (!installed) co_return other(installed.error().message());
    php.program = runtimes::php::php_exe_path(*php_of(engine), php.version);
    auto ini = runtimes::php::ensure_php_ini_dir(*php_of(engine), php.version);
    if (!ini) co_return other(cause_text(ini.error()));

    std::string path = (data_dir_of(engine) / "bin").string();
    if (config.node_version) {
        if (auto node = runtimes::node_install_dir(data_dir_of(engine) / "runtimes", *config.node_version))
            path += ":" + node->string();
    }
    if (!tool_env_of(engine).path.empty()) path += ":" + tool_env_of(engine).path;
    php.env = {{"PATH", path},
               {"NO_COLOR", "1"},
               // Composer and the installer wrap their error boxes at the width, cutting the message.
               {"COLUMNS", "1000"},
               {"PHPRC", ini->string()},
               {"PHP_INI_SCAN_DIR", runtimes::php::cli_ini_scan_dirs(*php_of(engine), php.version, *ini)}};
    co_return php;
}

// "Couldn't install Laravel's installer: ..." from what the failed install printed.
std::string installer_failure(const CollectedRun& run) {
    auto line = running::console_error_line(run.err);
    if (!line) line = running::last_output_line(run.err);
    if (!line) line = running::last_output_line(run.out);
    if (!line) {
        line = run.code == 127 ? std::string(platform::missing_library_hint)
                               : fmt::format("PHP exited ({}) without a message", platform::exit_code_text(run.code));
    }
    return "Couldn't install Laravel's installer: " + *line;
}

// Composer and Laravel's installer in the data folder, installed by the first job that needs them;
// a second job waits for that install and then finds them.
asio::awaitable<EngineResult<fs::path>> ensure_installer(Job job, PhpRun php) {
    auto& engine = *job.engine;
    const auto composer_home = data_dir_of(engine) / "composer";
    const auto installer = composer_home / "vendor" / "bin" / "laravel";
    std::error_code ec;
    if (fs::exists(installer, ec)) co_return installer;
    auto guard = co_await new_sites_of(engine)->installs.lock("laravel-installer");
    if (fs::exists(installer, ec)) co_return installer;

    const auto bin = data_dir_of(engine) / "bin";
    const auto composer = bin / "composer.phar";
    if (!fs::exists(composer, ec)) {
        auto link = [bin,
                     source = runtimes_of(engine) ? runtimes_of(engine)->system : runtimes::SystemSource{}] {
            return runtimes::link_system_composer(bin, source);
        };
        auto linked = co_await run_blocking(std::move(link));
        if (!linked) co_return other(linked.error().message());
        if (!*linked) co_return other(linked->error().text());
        if (!**linked) co_return other("Composer isn't installed. Install the system's composer package, then try again.");
    }
    platform::SpawnRequest spawn{php.program.string(),
                                 {composer.string(), "global", "require", "laravel/installer", "--no-interaction"},
                                 php.env,
                                 std::nullopt};
    spawn.env.emplace_back("COMPOSER_HOME", composer_home.string());
    auto install_run =
        job.command(std::move(spawn), "Laravel's installer", new_sites_of(engine)->install_limit);
    auto run = co_await run_collected_command(std::move(install_run));
    if (!run) co_return std::unexpected(std::move(run.error()));
    if (run->code == 0 && fs::exists(installer, ec)) co_return installer;
    co_return other(installer_failure(*run));
}

// The connection name Laravel gets for the request's database.
EngineResult<std::string> connection_for(const Engine& engine, const std::string& database) {
    if (database == "sqlite") return "sqlite";
    auto service = services::find_service(engine, database);
    if (!service) return std::unexpected(std::move(service.error()));
    switch (service->kind()) {
    case services::ServiceKind::mysql: return "mysql";
    case services::ServiceKind::mariadb: return "mariadb";
    case services::ServiceKind::postgres: return "pgsql";
    default: return invalid("Choose SQLite, MySQL, MariaDB or PostgreSQL");
    }
}

bool service_ready(const Engine& engine, const std::string& id) {
    return supervisor_of(engine) && supervisor_of(engine)->process_status("service:" + id).kind ==
                                        supervisor::ProcessStatus::Kind::running;
}

// Starts the service when it isn't running and waits a while for it; it may still not be ready.
asio::awaitable<EngineResult<void>> wait_for_service(Job job, std::string id) {
    if (service_ready(*job.engine, id)) co_return EngineResult<void>{};
    auto started = services::start_service(job.engine, id);
    if (!started) co_return std::unexpected(std::move(started.error()));
    for (int check = 0; check < new_sites_of(*job.engine)->service_checks; ++check) {
        if (service_ready(*job.engine, id) || job.stopped()) break;
        co_await sleep_for(new_sites_of(*job.engine)->service_check_pause);
    }
    co_return EngineResult<void>{};
}

// The database of a service, made with its own client; gives the .env values and the step's meta.
asio::awaitable<EngineResult<std::pair<sites::EnvValues, std::string>>> service_database(Job job, std::string connection) {
    auto& engine = *job.engine;
    const auto& id = job.request.database;
    auto found = services::find_service(engine, id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto ready = co_await wait_for_service(job, id);
    if (!ready) co_return std::unexpected(std::move(ready.error()));
    // Its port may have been chosen by the start.
    auto service = services::find_service(engine, id);
    if (!service) co_return std::unexpected(std::move(service.error()));
    auto dirs = services::service_dirs_in_data(engine, *service);
    if (!dirs) co_return other(dirs.error().message());
    const auto port = std::to_string(service->port);
    const auto& name = job.place.name;
    const auto kind = service->kind();
    const auto limit = new_sites_of(engine)->step_limit;

    if (kind == services::ServiceKind::postgres) {
        auto psql = services::service_binary_path(dirs->install, "psql");
        if (!psql) co_return other("PostgreSQL's client is missing");
        const std::vector<std::string> head{"-h", "127.0.0.1", "-p", port, "-U", "root", "-d", "postgres"};
        platform::SpawnRequest check{psql->string(), head, {}, std::nullopt};
        check.args.insert(check.args.end(),
                          {"-tAc", fmt::format("SELECT 1 FROM pg_database WHERE datname = '{}'", name)});
        auto check_run =
            job.command(std::move(check), "Creating the database", new_sites_of(engine)->check_limit);
        auto exists = co_await run_collected_command(std::move(check_run));
        const bool there = exists && project::trim_white(utf8_lossy(exists->out)) == "1";
        if (!there) {
            platform::SpawnRequest create{psql->string(), head, {}, std::nullopt};
            create.args.insert(create.args.end(), {"-c", fmt::format("CREATE DATABASE \"{}\"", name)});
            auto create_run = job.command(std::move(create), "Creating the database", limit);
            auto made = co_await run_new_site_command(std::move(create_run));
            if (!made) co_return std::unexpected(std::move(made.error()));
        }
    } else {
        const bool mariadb = kind == services::ServiceKind::mariadb;
        const auto& label = services::catalogue_entry(kind).label;
        auto client = services::service_binary_path(dirs->install, mariadb ? "mariadb" : "mysql");
        if (!client) co_return other(fmt::format("{}'s client is missing", label));
        platform::SpawnRequest create{client->string(), {}, {}, std::nullopt};
        if (mariadb) create.args = services::mysql_plugin_dir_arg(*client);
        create.args.insert(create.args.end(), {"-h", "127.0.0.1", "-P", port, "-u", "root", "-e",
                                               fmt::format("CREATE DATABASE IF NOT EXISTS `{}`", name)});
        auto create_run = job.command(std::move(create), "Creating the database", limit);
        auto made = co_await run_new_site_command(std::move(create_run));
        if (!made) co_return std::unexpected(std::move(made.error()));
    }
    sites::EnvValues values{{"DB_CONNECTION", connection}, {"DB_HOST", "127.0.0.1"}, {"DB_PORT", port},
                            {"DB_DATABASE", name},         {"DB_USERNAME", "root"},   {"DB_PASSWORD", ""}};
    co_return std::pair{std::move(values), services::service_title(*service)};
}

// An empty SQLite file unless there is one; a failure is left to the migrations to report.
void make_sqlite_file(const fs::path& site) {
    const auto file = site / "database" / "database.sqlite";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

// Serves the new folder: through its parked parent, else as a linked folder; then HTTPS, the
// PHP line when the request chose another than the default, and the Vite process.
asio::awaitable<EngineResult<void>> serve_site(Job job, PhpRun php) {
    auto engine = job.engine;
    const auto name = job.place.name;
    const auto config = engine::config_snapshot(*engine);
    const bool parked = std::ranges::any_of(
        config.parked, [&](const std::string& folder) { return sites::same_path_text(folder, job.place.dir); });
    auto add = [engine, name, path = job.place.path, parked]() -> EngineResult<void> {
        if (parked) {
            sites::refresh_sites(*engine);
            return {};
        }
        auto site = sites::add_site_from_folder(*engine, name, path);
        if (!site) return std::unexpected(std::move(site.error()));
        return {};
    };
    auto added = co_await run_blocking(std::move(add));
    if (!added) co_return other(added.error().message());
    if (!*added) co_return std::unexpected(std::move(added->error()));

    auto secure = [engine, name] { return sites::set_site_secure(*engine, name, true); };
    auto secured = co_await run_blocking(std::move(secure));
    if (!secured) co_return other(secured.error().message());
    if (!*secured) co_return std::unexpected(std::move(secured->error()));

    if (job.request.php && *job.request.php != config.php_version) {
        auto pin = [engine, name, version = php.version]() -> EngineResult<void> {
            auto saved = engine::change_settings(*engine, [&](config::Config& c) {
                config::site_settings_entry(c, name).runtime_version = version;
            });
            if (!saved) return saved;
            sites::refresh_sites(*engine);
            return {};
        };
        auto pinned = co_await run_blocking(std::move(pin));
        if (!pinned) co_return other(pinned.error().message());
        if (!*pinned) co_return std::unexpected(std::move(pinned->error()));
    }

    if (job.request.vite && job.request.npm) {
        auto add_vite = [engine, name] {
            return sites::add_site_process(*engine, name, "Vite", "npm run dev", true, false, false);
        };
        auto id = co_await run_blocking(std::move(add_vite));
        if (id && *id) {
            auto started = co_await site_processes::start_site_process(engine, name, **id);
            if (!started)
                log::warn(log_target, "couldn't start the Vite process", {{"site", name}, {"error", started.error().text()}});
        } else {
            log::warn(log_target, "couldn't add the Vite process", {{"site", name}});
        }
    }
    co_return EngineResult<void>{};
}

asio::awaitable<EngineResult<void>> new_site(Job job) {
    auto& engine = *job.engine;
    const auto& name = job.place.name;
    auto stopped = [&job]() -> std::optional<std::unexpected<EngineError>> {
        if (job.stopped()) return other(std::string(stopped_text));
        return std::nullopt;
    };

    auto php = co_await prepare_php(job);
    if (!php) co_return std::unexpected(std::move(php.error()));
    const auto limit = new_sites_of(engine)->step_limit;

    // Step 0: the project.
    job.step(0, "running");
    auto installer = co_await ensure_installer(job, *php);
    if (!installer) co_return std::unexpected(std::move(installer.error()));
    if (auto s = stopped()) co_return *s;
    auto connection = connection_for(engine, job.request.database);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    auto args = installer_arguments(*installer, name, job.request, *connection);
    job.log(fmt::format("$ laravel {}", fmt::join(args.begin() + 1, args.end(), " ")));
    const auto started = std::chrono::steady_clock::now();
    platform::SpawnRequest create{php->program.string(), std::move(args), php->env, job.place.dir.string()};
    auto create_run = job.command(std::move(create), "Laravel's installer", limit);
    auto created = co_await run_new_site_command(std::move(create_run));
    if (!created) co_return std::unexpected(std::move(created.error()));
    job.step(0, "done", whole_seconds_since(started));
    if (auto s = stopped()) co_return *s;

    // Step 1: the database.
    job.step(1, "running");
    const auto domain = fmt::format("{}.{}", name, engine::tld_snapshot(engine));
    sites::EnvValues values{{"APP_URL", engine::site_url(engine, true, domain)}};
    if (*connection == "sqlite") {
        auto make = [site = job.place.path] { make_sqlite_file(site); };
        co_await run_blocking(std::move(make));
        values.emplace_back("DB_CONNECTION", "sqlite");
        job.step(1, "done", "database.sqlite");
    } else {
        auto database = co_await service_database(job, *connection);
        if (!database) co_return std::unexpected(std::move(database.error()));
        values.insert(values.end(), database->first.begin(), database->first.end());
        job.step(1, "done", database->second);
    }
    if (auto s = stopped()) co_return *s;

    // Step 2: .env.
    job.step(2, "running");
    const auto mail = sites::mail_env_values(services::mail_smtp_port(engine), name);
    values.insert(values.end(), mail.begin(), mail.end());
    auto write = [site = job.place.path, values] { return sites::update_env_file(site, values); };
    auto written = co_await run_blocking(std::move(write));
    // The sentence, or the system's words for a failed write.
    if (!written) co_return other(written.error().message());
    job.step(2, "done", "APP_URL, DB_*, MAIL_*");

    // Step 3: the migrations.
    job.step(3, "running");
    platform::SpawnRequest migrate{php->program.string(), {"artisan", "migrate", "--force", "--no-interaction"},
                                   php->env, job.place.path.string()};
    auto migrate_run = job.command(std::move(migrate), "Migrations", limit);
    auto migrated = co_await run_new_site_command(std::move(migrate_run));
    if (!migrated) co_return std::unexpected(std::move(migrated.error()));
    job.step(3, "done");
    if (auto s = stopped()) co_return *s;

    // Step 4: with --npm the installer has built the assets already.
    if (job.request.npm) {
        job.step(4, "done", "npm run build");
    } else {
        job.step(4, "skipped", "skipped");
    }

    // Step 5: serving it.
    job.step(5, "running");
    auto served = co_await serve_site(job, *php);
    if (!served) co_return std::unexpected(std::move(served.error()));
    job.step(5, "done", "PHP " + php->version);
    co_return EngineResult<void>{};
}

} // namespace

EngineResult<NewSitePlace> check_new_site_request(const Engine& engine, const NewSiteRequest& request) {
    NewSitePlace place;
    place.name = std::string(project::trim_white(request.name));
    std::ranges::transform(place.name, place.name.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (!usable_name(place.name)) return invalid("Use lowercase letters, numbers and dashes for the name");
    const auto parked = engine::parked_snapshot(engine);
    if (request.parent && !request.parent->empty()) {
        if (auto problem = platform::path_text_problem("The folder's path", *request.parent)) return invalid(*problem);
        place.dir = platform::expand_home_prefix(*request.parent);
    } else if (!parked.empty()) {
        place.dir = fs::path(parked.front());
    } else {
        return invalid("Park a folder first, or choose where to create the site");
    }
    std::error_code ec;
    if (!fs::is_directory(place.dir, ec)) return invalid(fmt::format("{} isn't a folder", place.dir.string()));
    place.path = place.dir / place.name;
    // A dangling link counts as taken too: the installer would write through it.
    if (fs::symlink_status(place.path, ec).type() != fs::file_type::not_found)
        return invalid(fmt::format("{} already exists", place.path.string()));
    if (auto free = sites::check_workspace_site_name(engine, place.name, std::nullopt, "name"); !free)
        return std::unexpected(std::move(free.error()));
    return place;
}

std::vector<std::string> installer_arguments(const fs::path& installer, const std::string& name,
                                             const NewSiteRequest& request, std::string_view connection) {
    std::vector<std::string> args{installer.string(), "new", name};
    if (request.kit == "react" || request.kit == "vue" || request.kit == "livewire") args.push_back("--" + request.kit);
    args.push_back(fmt::format("--database={}", connection));
    args.push_back(request.tests == "phpunit" ? "--phpunit" : "--pest");
    if (request.npm) args.push_back("--npm");
    if (request.git) args.push_back("--git");
    args.push_back("--no-interaction");
    return args;
}

asio::awaitable<EngineResult<void>> new_site_request(std::shared_ptr<Engine> engine, NewSiteRequest request) {
    if (!new_sites_of(*engine)) co_return other("Quenlo is shutting down");
    auto check = [engine, request] { return check_new_site_request(*engine, request); };
    auto checked = co_await run_blocking(std::move(check));
    if (!checked) co_return other(checked.error().message());
    if (!*checked) co_return std::unexpected(std::move(checked->error()));
    auto place = std::move(**checked);
    // A job of the same name that still runs would report into the new record: it stops first.
    auto stop_old = [engine, name = place.name] { dismiss_new_site_job(*engine, name); };
    if (auto old = new_site_job_copy(*engine, place.name); old && old->state == "running")
        co_await run_blocking(std::move(stop_old));
    auto control =
        record_new_site_job(*engine, new_site_job(place.name, place.path.string(), place.path.string()));
    log::info(log_target, "new site job started", {{"site", place.name}});
    auto executor = unstranded(co_await asio::this_coro::executor);
    new_sites_of(*engine)->tasks.spawn(
        executor, new_site_task(engine, std::move(place), std::move(request), std::move(control)));
    co_return EngineResult<void>{};
}

asio::awaitable<void> new_site_task(std::shared_ptr<Engine> engine, NewSitePlace place, NewSiteRequest request,
                                    std::shared_ptr<JobControl> control) {
    const auto start = std::chrono::steady_clock::now();
    const auto name = place.name;
    Job job{engine, std::move(place), std::move(request), control};
    auto done = co_await new_site(std::move(job));
    if (control->stopped) co_return;
    if (done) {
        finish_new_site_done(*engine, name, start);
        log::info(log_target, "new site ready", {{"site", name}});
    } else {
        log::warn(log_target, "new site failed", {{"site", name}, {"error", done.error().text()}});
        finish_new_site_failed(*engine, name, done.error().text());
    }
}

void stop_new_site_jobs(Engine& engine) {
    if (!new_sites_of(engine)) return;
    std::vector<std::shared_ptr<JobControl>> controls;
    {
        std::lock_guard hold(new_sites_of(engine)->lock);
        for (auto& [name, entry] : new_sites_of(engine)->jobs) {
            if (entry.control) controls.push_back(entry.control);
        }
    }
    for (const auto& control : controls) {
        control->stopped = true;
        std::lock_guard hold(control->lock);
        if (control->group) platform::kill_process_tree(*control->group);
    }
}

} // namespace wyvel::new_sites
