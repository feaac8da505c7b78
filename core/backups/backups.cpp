#include "core/backups/backups.hpp"

#include "core/api/state.hpp"
#include "core/backups/backups_of.hpp"
#include "core/base/log.hpp"
#include "core/base/quoting.hpp"
#include "core/base/task.hpp"
#include "core/base/text/text_helpers.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/json_value.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/platform/files.hpp"
#include "core/services/catalogue.hpp"
#include "core/services/sites/connection_vars.hpp"
#include "core/services/sites/database_names.hpp"
#include "core/services/sites/env_database.hpp"
#include "core/services/running/service_control.hpp"
#include "core/services/service_state.hpp"
#include "core/sites/folders/env_file.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <fstream>
#include <sstream>

namespace wyvel::backups {
namespace {

namespace fs = std::filesystem;
using engine::EngineError;
using engine::EngineResult;
using services::Service;

constexpr std::uint64_t day_ms = 86'400'000;

BackupsState& state_of(const engine::Engine& engine) { return *backups_of(engine); }

EngineError engine_error_of(const BackupError& error) {
    return error.user_can_fix() ? EngineError::invalid(error.text()) : EngineError::other(error.text());
}

bool service_running(const engine::Engine& engine, std::string_view id) {
    return supervisor_of(engine) &&
           supervisor_of(engine)->process_status("service:" + std::string(id)).kind ==
               supervisor::ProcessStatus::Kind::running;
}

std::optional<DatabaseEngine> engine_of(const Service& service) { return services::database_engine(service.kind()); }

// The database services the settings hold, in the service list's order; the catalogue's other
// kinds and its unconfigured first instances are not among them.
std::vector<Service> configured_database_services(const config::Config& config) {
    std::vector<Service> out;
    for (auto& s : services::list_services(config.services)) {
        if (engine_of(s) && config.services.contains(s.id)) out.push_back(std::move(s));
    }
    return out;
}

ServiceTarget target_of(const engine::Engine& engine, const Service& service) {
    ServiceTarget target;
    if (auto dirs = services::service_dirs_in_data(engine, service)) target.folder = dirs->install;
    target.port = service.port;
    target.engine = engine_of(service).value_or(DatabaseEngine::mysql);
    return target;
}

std::string invalid_name_text(std::string_view name) {
    return fmt::format(R"(Quenlo can't use {} as a database name. Don't start it with - or ., or use /, \ or :.)", name);
}

void forget_listing(engine::Engine& engine, const std::string& service) {
    auto& st = state_of(engine);
    std::lock_guard lock(st.listed_lock);
    st.listed.erase(service);
}

void remember_listing(engine::Engine& engine, const std::string& service, std::vector<std::string> names) {
    auto& st = state_of(engine);
    std::lock_guard lock(st.listed_lock);
    st.listed[service] = {std::chrono::steady_clock::now(), std::move(names)};
}

// Changes the service's job, if there is one, and tells the clients.
void update_job(engine::Engine& engine, const std::string& service, const std::function<void(BackupJob&)>& change) {
    {
        auto& st = state_of(engine);
        std::lock_guard lock(st.jobs_lock);
        if (auto it = st.jobs.find(service); it != st.jobs.end()) change(it->second);
    }
    engine::emit_state_changed(engine);
}

void set_step(BackupJob& job, std::size_t index, std::string state, std::optional<std::string> meta = std::nullopt) {
    if (index >= job.steps.size()) return;
    job.steps[index].state = std::move(state);
    if (meta) job.steps[index].meta = std::move(meta);
}

void finish_job(engine::Engine& engine, const std::string& service, std::optional<std::string> error) {
    update_job(engine, service, [&](BackupJob& job) {
        job.state = error ? "failed" : "done";
        job.error = std::move(error);
    });
}

// At most one running job per service: a backup, a restore and a drop of one service exclude
// each other.
bool claim_backup_slot(engine::Engine& engine, BackupJob job) {
    {
        auto& st = state_of(engine);
        std::lock_guard lock(st.jobs_lock);
        auto it = st.jobs.find(job.service);
        if (it != st.jobs.end() && it->second.state == "running") return false;
        const auto key = job.service;
        st.jobs.insert_or_assign(key, std::move(job));
    }
    engine::emit_state_changed(engine);
    return true;
}

bool job_running(engine::Engine& engine, const std::string& service) {
    auto& st = state_of(engine);
    std::lock_guard lock(st.jobs_lock);
    auto it = st.jobs.find(service);
    return it != st.jobs.end() && it->second.state == "running";
}

BackupJob new_job(std::string service, std::string kind, std::string title, std::vector<std::string> steps) {
    BackupJob job;
    job.service = std::move(service);
    job.kind = std::move(kind);
    job.title = std::move(title);
    for (auto& label : steps) job.steps.push_back({std::move(label), "waiting", std::nullopt});
    job.started_at_ms = now_unix_ms();
    return job;
}

fs::path default_backups_dir(const engine::Engine& engine) { return data_dir_of(engine) / "backups"; }

// The default folder is made private on first use; a configured one must exist already.
std::optional<std::string> prepare_backups_dir(const engine::Engine& engine, const fs::path& folder) {
    if (folder.lexically_normal() != default_backups_dir(engine).lexically_normal()) return std::nullopt;
    if (auto made = platform::ensure_private_dir(folder); !made)
        return fmt::format("Couldn't make {}: {}", folder.string(), made.error().message());
    return std::nullopt;
}

std::map<std::string, std::uint64_t> read_last_run_file(const fs::path& folder) {
    std::map<std::string, std::uint64_t> out;
    std::ifstream in(folder / std::string(last_run_file));
    if (!in) return out;
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = codec::parse_json(text.str()).value_or(nullptr);
    if (!parsed.is_object()) return out;
    // A file that isn't all times is not the file we wrote: it counts for nothing.
    for (const auto& [key, value] : parsed.items()) {
        if (!value.is_number_unsigned()) return {};
        out[key] = value.get<std::uint64_t>();
    }
    return out;
}

void write_last_run_file(const fs::path& folder, const std::map<std::string, std::uint64_t>& last_run) {
    nlohmann::ordered_json file = nlohmann::ordered_json::object();
    for (const auto& [key, value] : last_run) file[key] = value;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (auto written = platform::write_atomically(folder / std::string(last_run_file), file.dump(2)); !written)
        log::warn("wyveld", "couldn't save when backups last ran", {{"error", written.error().message()}});
}

std::map<std::string, std::uint64_t> read_backups_last_run(engine::Engine& engine) {
    auto& st = state_of(engine);
    std::lock_guard lock(st.last_run_lock);
    if (!st.last_run) st.last_run = read_last_run_file(backups_dir(engine, engine::backups_snapshot(engine)));
    return *st.last_run;
}

void record_backup_last_run(engine::Engine& engine, const std::string& service, std::uint64_t at) {
    auto& st = state_of(engine);
    std::lock_guard lock(st.last_run_lock);
    const auto folder = backups_dir(engine, engine::backups_snapshot(engine));
    if (!st.last_run) st.last_run = read_last_run_file(folder);
    (*st.last_run)[service] = at;
    write_last_run_file(folder, *st.last_run);
}

// The dumps of one run, one after the other, each a step of the service's job.
asio::awaitable<void> run_service_backup(std::shared_ptr<engine::Engine> engine, Service service,
                                         std::optional<std::string> database, Reason reason) {
    const auto target = target_of(*engine, service);
    const auto limits = state_of(*engine).limits;
    std::optional<std::string> run_error;
    std::vector<std::string> names;
    if (database) {
        names.push_back(*database);
    } else {
        auto list = [target, limits] { return list_service_databases(target, limits); };
        auto listed = co_await run_blocking(std::move(list));
        if (!listed) {
            run_error = listed.error().message();
        } else if (!*listed) {
            run_error = listed->error().text();
        } else {
            const auto skip = engine::backups_snapshot(*engine).skip;
            for (auto& name : **listed) {
                const auto key = service.id + "/" + name;
                if (std::find(skip.begin(), skip.end(), key) == skip.end()) names.push_back(std::move(name));
            }
        }
    }
    update_job(*engine, service.id, [&](BackupJob& job) {
        job.steps.clear();
        for (const auto& name : names) job.steps.push_back({name, "waiting", std::nullopt});
    });
    const auto folder = backups_dir(*engine, engine::backups_snapshot(*engine));
    if (!run_error) run_error = prepare_backups_dir(*engine, folder);
    if (!run_error) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            update_job(*engine, service.id, [&](BackupJob& job) { set_step(job, i, "running"); });
            auto dump = [target, id = service.id, name = names[i], folder, reason, limits] {
                return dump_database(target, id, name, folder, reason, now_unix_ms(), limits);
            };
            auto dumped = co_await run_blocking(std::move(dump));
            std::optional<std::string> failure;
            std::uint64_t size = 0;
            if (!dumped) failure = dumped.error().message();
            else if (!*dumped) failure = dumped->error().text();
            else size = (*dumped)->size;
            update_job(*engine, service.id, [&](BackupJob& job) {
                if (failure) set_step(job, i, "failed", *failure);
                else set_step(job, i, "done", format_size(size));
            });
            if (failure && !run_error) run_error = failure;
        }
    }
    if (!database) {
        {
            auto& st = state_of(*engine);
            std::lock_guard lock(st.errors_lock);
            if (run_error) st.errors[service.id] = *run_error;
            else st.errors.erase(service.id);
        }
        record_backup_last_run(*engine, service.id, state_of(*engine).clock());
        const auto settings = engine::backups_snapshot(*engine);
        auto prune = [folder = backups_dir(*engine, settings), keep = settings.keep_days] {
            prune_old_backups(folder, keep);
        };
        co_await run_blocking(std::move(prune));
    }
    if (run_error) log::warn("wyveld", "backup failed", {{"service", service.id}, {"error", *run_error}});
    forget_listing(*engine, service.id);
    co_await scan_backups_folder(engine);
    finish_job(*engine, service.id, run_error);
}

std::string partial_sentence(std::string_view database, bool replace, bool safety_made) {
    if (!replace) return fmt::format("{} may be partly restored. Drop it, or restore into another name.", database);
    if (safety_made)
        return fmt::format("{} may be partly restored. To undo this, restore its Before restore backup.", database);
    return fmt::format("{} may be partly restored. Try again, or restore an older backup.", database);
}

bool stands_alone(BackupError::Kind kind) {
    using K = BackupError::Kind;
    switch (kind) {
    case K::bad_name: case K::already_exists: case K::create_failed: case K::restore_client_refused:
    case K::script_refused: case K::ambiguous_name: case K::server_owned: case K::mongo_case_clash:
    case K::path_not_utf8:
        return true;
    default:
        return false;
    }
}

std::string restore_failure_text(const BackupError& error, std::string_view database, bool replace, bool safety_made,
                                 std::string_view display) {
    if (stands_alone(error.kind)) return error.text();
    const auto partial = partial_sentence(database, replace, safety_made);
    if (error.kind == BackupError::Kind::needs_postgis)
        return fmt::format("This backup uses PostGIS. Add PostGIS to {} in Services, then restore again.\n{}", display,
                           partial);
    return error.text() + "\n" + partial;
}

// An import never replaces, so its way back is always another name.
std::string import_failure_text(const BackupError& error, std::string_view database, std::string_view display) {
    using K = BackupError::Kind;
    const auto partial = fmt::format("{} may be partly restored. Import again into another name.", database);
    switch (error.kind) {
    case K::already_exists:
        return fmt::format("A database named {} was there by the time Quenlo made {}, so nothing was restored. Pick "
                           "another name and import again.",
                           error.name, database);
    case K::create_failed:
        return fmt::format("Quenlo couldn't create {}, so nothing was restored. If the name is taken, pick another name "
                           "and import again.\n{}",
                           database, error.detail);
    case K::needs_postgis:
        return fmt::format("This dump uses PostGIS. Add PostGIS to {} in Services, then import again.\n{}", display,
                           partial);
    default:
        if (stands_alone(error.kind)) return error.text();
        return error.text() + "\n" + partial;
    }
}

std::string precheck_failure_text(const BackupError& error, std::string_view display) {
    if (error.kind == BackupError::Kind::needs_postgis)
        return fmt::format("This backup uses PostGIS. Add PostGIS to {} in Services, then restore again.", display);
    return error.text();
}

struct RestorePlan {
    Service service;
    ServiceTarget target;
    fs::path backup_file;
    DatabaseEngine backup_engine = DatabaseEngine::mysql;
    std::string database;
    fs::path backups_folder;
    bool replace = false;
    bool imported = false;
};

asio::awaitable<void> run_restore(std::shared_ptr<engine::Engine> engine, RestorePlan plan) {
    const auto& id = plan.service.id;
    const auto display = services::service_title(plan.service);
    const std::size_t restore_step = plan.replace ? 1 : 0;
    const auto limits = state_of(*engine).limits;
    bool safety_made = false;
    auto finish = [&] {
        forget_listing(*engine, id);
    };

    auto check = [target = plan.target, file = plan.backup_file, be = plan.backup_engine, db = plan.database, limits,
                  own_backup = !plan.imported] {
        return check_restore(target, file, be, db, own_backup, limits);
    };
    auto checked = co_await run_blocking(std::move(check));
    if (!checked || !*checked) {
        const auto text = !checked        ? checked.error().message()
                          : plan.imported ? import_failure_text(checked->error(), plan.database, display)
                                          : precheck_failure_text(checked->error(), display) +
                                                fmt::format("\nNothing was restored, so {} is as it was.", plan.database);
        update_job(*engine, id, [&](BackupJob& job) {
            if (plan.replace) set_step(job, 0, "skipped");
            set_step(job, restore_step, "failed");
        });
        finish();
        co_await scan_backups_folder(engine);
        finish_job(*engine, id, text);
        co_return;
    }

    if (plan.replace) {
        update_job(*engine, id, [&](BackupJob& job) { set_step(job, 0, "running"); });
        auto safety = [target = plan.target, id, db = plan.database, folder = plan.backups_folder,
                       limits]() -> BackupResult<std::optional<Backup>> {
            auto listed = list_service_databases(target, limits);
            if (!listed) return std::unexpected(std::move(listed.error()));
            if (std::find(listed->begin(), listed->end(), db) == listed->end()) return std::nullopt;
            auto dumped = dump_database(target, id, db, folder, Reason::beforeRestore, now_unix_ms(), limits);
            if (!dumped) return std::unexpected(std::move(dumped.error()));
            return std::optional<Backup>(std::move(*dumped));
        };
        auto made = co_await run_blocking(std::move(safety));
        if (!made || !*made) {
            const auto text = (!made ? made.error().message() : made->error().text()) +
                              fmt::format("\nNothing was restored, so {} is as it was.", plan.database);
            update_job(*engine, id, [&](BackupJob& job) { set_step(job, 0, "failed"); });
            finish();
            co_await scan_backups_folder(engine);
            finish_job(*engine, id, text);
            co_return;
        }
        if (**made) {
            safety_made = true;
            const auto size = (**made)->size;
            update_job(*engine, id, [&](BackupJob& job) { set_step(job, 0, "done", format_size(size)); });
        } else {
            update_job(*engine, id, [&](BackupJob& job) { set_step(job, 0, "skipped"); });
        }
    }

    update_job(*engine, id, [&](BackupJob& job) { set_step(job, restore_step, "running"); });
    auto restore = [target = plan.target, file = plan.backup_file, db = plan.database, replace = plan.replace,
                    limits] { return restore_database(target, file, db, replace, limits); };
    auto restored = co_await run_blocking(std::move(restore));
    finish();
    std::optional<std::string> error;
    if (!restored) error = restored.error().message();
    else if (!*restored && plan.imported) error = import_failure_text(restored->error(), plan.database, display);
    else if (!*restored) error = restore_failure_text(restored->error(), plan.database, plan.replace, safety_made, display);
    update_job(*engine, id, [&](BackupJob& job) { set_step(job, restore_step, error ? "failed" : "done"); });
    co_await scan_backups_folder(engine);
    finish_job(*engine, id, error);
}

engine::EngineResult<Service> backup_service_check(const engine::Engine& engine, std::string_view id) {
    auto service = services::find_service(engine, id);
    if (!service) return service;
    const auto display = services::service_title(*service);
    if (!engine_of(*service)) return std::unexpected(EngineError::invalid(display + " isn't a database Quenlo backs up"));
    if (!service_running(engine, id))
        return std::unexpected(
            EngineError::invalid(fmt::format("Start {} first. Quenlo backs up databases while their service runs.", display)));
    return service;
}

std::optional<std::string> env_value(const sites::EnvMap& env, const char* name) {
    auto it = env.find(name);
    if (it == env.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

bool is_local_host(std::string_view host) {
    if (host.starts_with('[')) host.remove_prefix(1);
    if (host.ends_with(']')) host.remove_suffix(1);
    std::string lower(host);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "::1" || lower == "127.0.0.1" || lower == "localhost";
}

// The database a site's .env names: its URL's first path segment, else DB_DATABASE.
std::optional<std::string> env_database_name(const sites::EnvMap& env,
                                             const std::optional<services::EnvDatabase>& found) {
    if (found) {
        if (const auto* url = std::get_if<services::EnvDatabaseUrl>(&*found)) {
            const auto& path = url->url.path;
            if (!path.empty() && !path.front().empty()) return percent_decode(path.front());
        }
    }
    return env_value(env, "DB_DATABASE");
}

// The port of DB_PORT ("+" allowed) on a local DB_HOST, else the default; none for another
// machine or a port that isn't one.
std::optional<std::uint16_t> env_db_port(const sites::EnvMap& env, std::uint16_t default_port) {
    if (auto host = env_value(env, "DB_HOST"); host && !is_local_host(*host)) return std::nullopt;
    auto port = env_value(env, "DB_PORT");
    if (!port) return default_port;
    std::string_view digits = *port;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Switched on in its settings, or with a data folder from an earlier start: only ranks candidates.
bool service_is_set_up(const engine::Engine& engine, const Service& service) {
    if (service.enabled) return true;
    auto dirs = services::service_dirs_in_data(engine, service);
    std::error_code ec;
    return dirs && fs::is_directory(dirs->data, ec);
}

// The database service a site's .env points at: same port, same engine (MySQL and MariaDB one
// family); one that runs or is set up first, then the exact engine, then the earlier in the list.
std::optional<Service> env_database_service(const engine::Engine& engine, const sites::EnvMap& env,
                                            const std::optional<services::EnvDatabase>& found,
                                            const std::vector<Service>& services_list) {
    if (!found) return std::nullopt;
    std::optional<std::pair<DatabaseEngine, std::uint16_t>> wanted;
    if (const auto* server = std::get_if<services::EnvDatabaseServer>(&*found)) {
        if (auto port = env_db_port(env, server->default_port)) wanted = std::pair{server->engine, *port};
    } else if (const auto* url = std::get_if<services::EnvDatabaseUrl>(&*found)) {
        auto scheme = services::engine_for_scheme(url->url.scheme);
        if (scheme && url->url.host && is_local_host(url->url.host->serialize()))
            wanted = std::pair{scheme->first, url->url.port.value_or(scheme->second)};
    }
    if (!wanted) return std::nullopt;
    auto family = [](DatabaseEngine e) { return e == DatabaseEngine::mariadb ? DatabaseEngine::mysql : e; };
    const Service* best = nullptr;
    int best_score = -1;
    for (const auto& s : services_list) {
        const auto kind = engine_of(s);
        if (!kind || s.port != wanted->second || family(*kind) != family(wanted->first)) continue;
        const bool ready = service_running(engine, s.id) || service_is_set_up(engine, s);
        const int score = (ready ? 2 : 0) + (*kind == wanted->first ? 1 : 0);
        if (score > best_score) {
            best = &s;
            best_score = score;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

// The database service and name a request means.
asio::awaitable<EngineResult<std::pair<Service, std::string>>> resolve_database_target(
    std::shared_ptr<engine::Engine> engine, DatabaseTarget target) {
    sites::EnvMap env;
    if (target.site) {
        auto site = sites::site_by_name(*engine, *target.site);
        if (!site) co_return std::unexpected(std::move(site.error()));
        auto read = [folder = site->folder] {
            std::ifstream in(folder / ".env");
            std::stringstream text;
            if (in) text << in.rdbuf();
            return sites::parse_env_text(text.str());
        };
        auto parsed = co_await run_blocking(std::move(read));
        if (parsed) env = std::move(*parsed);
    }
    if (!target.name && !target.site)
        co_return std::unexpected(EngineError::invalid("Name the database, or run this in a site's folder."));
    const auto env_database = services::database_from_env(env);
    std::string name;
    if (target.name) {
        name = *target.name;
    } else {
        // A name the .env gives that Quenlo can't use is passed over for the site's own.
        auto named = env_database_name(env, env_database);
        name = named && services::is_valid_db_name(*named) ? *named : services::database_name_for_site(*target.site);
    }
    if (!services::is_valid_db_name(name)) co_return std::unexpected(EngineError::invalid(invalid_name_text(name)));

    auto mongo_check = [&](const Service& service) -> EngineResult<void> {
        if (engine_of(service) == DatabaseEngine::mongodb && !is_valid_mongodb_name(name))
            return std::unexpected(EngineError::invalid(BackupError::of(BackupError::Kind::bad_name, name).text()));
        return {};
    };
    if (target.service) {
        auto service = database_service_by_id(*engine, *target.service);
        if (!service) co_return std::unexpected(std::move(service.error()));
        if (auto ok = mongo_check(*service); !ok) co_return std::unexpected(std::move(ok.error()));
        co_return std::pair{std::move(*service), std::move(name)};
    }
    const auto candidates = configured_database_services(engine::config_snapshot(*engine));
    if (auto pointed = env_database_service(*engine, env, env_database, candidates)) {
        if (auto ok = mongo_check(*pointed); !ok) co_return std::unexpected(std::move(ok.error()));
        co_return std::pair{std::move(*pointed), std::move(name)};
    }
    std::vector<Service> chosen;
    for (const auto& s : candidates) {
        if (service_running(*engine, s.id)) chosen.push_back(s);
    }
    if (chosen.empty()) {
        for (const auto& s : candidates) {
            if (s.enabled) chosen.push_back(s);
        }
    }
    if (chosen.empty())
        co_return std::unexpected(EngineError::invalid(
            "No database service is on. Turn one on with `wyvel service start mysql`, or choose one with --service."));
    if (chosen.size() > 1) {
        std::vector<std::string> ids;
        for (const auto& s : chosen) ids.push_back(s.id);
        co_return std::unexpected(EngineError::invalid(
            fmt::format("Several database services are on ({}). Choose one with --service.", fmt::join(ids, ", "))));
    }
    if (auto ok = mongo_check(chosen.front()); !ok) co_return std::unexpected(std::move(ok.error()));
    co_return std::pair{std::move(chosen.front()), std::move(name)};
}

} // namespace

ServiceTarget service_target(const engine::Engine& engine, const Service& service) { return target_of(engine, service); }

std::shared_ptr<BackupsState> make_state() { return std::make_shared<BackupsState>(); }

fs::path backups_dir(const engine::Engine& engine, const config::BackupSettings& settings) {
    if (settings.folder && !settings.folder->empty()) return fs::path(*settings.folder);
    return default_backups_dir(engine);
}

EngineResult<Service> database_service_by_id(const engine::Engine& engine, std::string_view id) {
    auto service = services::find_service(engine, id);
    if (!service) return service;
    if (!engine_of(*service))
        return std::unexpected(EngineError::invalid(services::service_title(*service) + " isn't a database service"));
    return service;
}

asio::awaitable<EngineResult<std::vector<DatabaseServiceView>>> list_databases(std::shared_ptr<engine::Engine> engine,
                                                                              std::optional<std::string> service) {
    std::vector<Service> chosen;
    if (service) {
        auto one = database_service_by_id(*engine, *service);
        if (!one) co_return std::unexpected(std::move(one.error()));
        chosen.push_back(std::move(*one));
    } else {
        chosen = configured_database_services(engine::config_snapshot(*engine));
    }
    std::vector<DatabaseServiceView> views;
    for (const auto& s : chosen) {
        DatabaseServiceView view{s.id, services::service_title(s), *engine_of(s), service_running(*engine, s.id), {}};
        if (view.running) {
            auto list = [target = target_of(*engine, s), limits = state_of(*engine).limits] {
                return list_service_databases(target, limits);
            };
            auto listed = co_await run_blocking(std::move(list));
            std::optional<EngineError> failure;
            if (!listed) failure = EngineError::other(listed.error().message());
            else if (!*listed) failure = engine_error_of(listed->error());
            if (failure) {
                if (service) co_return std::unexpected(std::move(*failure));
                log::warn("wyveld", "couldn't list databases", {{"service", s.id}, {"error", failure->text()}});
            } else {
                view.databases = **listed;
                remember_listing(*engine, s.id, view.databases);
            }
        }
        views.push_back(std::move(view));
    }
    co_return views;
}

std::string service_start_error(const services::Service& service, std::string_view reason) {
    std::string why(trim_unicode_space(reason));
    while (why.ends_with('.')) why.pop_back();
    return fmt::format("{} didn't start. {}. Its log is in Logs (service:{}).", services::service_title(service), why,
                       service.id);
}

namespace {

// Waits for a service whose start was just asked for; why it didn't run, if it didn't.
asio::awaitable<std::optional<std::string>> wait_until_running(std::shared_ptr<engine::Engine> engine, Service service,
                                                               TaskHandle<Status> started) {
    const auto title = services::service_title(service);
    const auto log_source = "service:" + service.id;
    const auto until = std::chrono::steady_clock::now() + state_of(*engine).start_wait;
    bool joined = false;
    while (!service_running(*engine, service.id)) {
        // A start that failed before the supervisor ran anything says why in its own result.
        if (started.finished() && !joined) {
            joined = true;
            auto ended = co_await started.join();
            if (!ended) co_return service_start_error(service, ended.error().message());
        }
        if (started.finished()) {
            auto status = supervisor_of(*engine)->process_status(log_source);
            if (status.kind == supervisor::ProcessStatus::Kind::failed) co_return service_start_error(service, status.message);
        }
        if (std::chrono::steady_clock::now() >= until)
            co_return fmt::format("{} didn't start within {} seconds. Its log is in Logs ({}).", title,
                                  std::chrono::duration_cast<std::chrono::seconds>(state_of(*engine).start_wait).count(),
                                  log_source);
        co_await sleep_for(std::chrono::milliseconds(500));
    }
    co_return std::nullopt;
}

} // namespace

asio::awaitable<EngineResult<CreatedDatabase>> create_database(std::shared_ptr<engine::Engine> engine,
                                                               DatabaseTarget request) {
    auto resolved = co_await resolve_database_target(engine, std::move(request));
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    auto [service, name] = std::move(*resolved);
    const auto title = services::service_title(service);
    if (!service_running(*engine, service.id)) {
        auto started = services::start_service(engine, service.id);
        if (!started) co_return std::unexpected(std::move(started.error()));
        auto failure = co_await wait_until_running(engine, service, std::move(*started));
        if (failure) co_return std::unexpected(EngineError::invalid(std::move(*failure)));
        if (auto fresh = services::find_service(*engine, service.id)) service = std::move(*fresh);
    }
    auto create = [target = target_of(*engine, service), name, limits = state_of(*engine).limits] {
        return create_service_database(target, name, limits);
    };
    auto made = co_await run_blocking(std::move(create));
    if (!made) co_return std::unexpected(EngineError::other(made.error().message()));
    if (!*made) co_return std::unexpected(engine_error_of(made->error()));
    forget_listing(*engine, service.id);
    auto url = services::connect_hint(service, name);
    if (!url) co_return std::unexpected(EngineError::other(url.error().message()));
    co_return CreatedDatabase{service.id, title, name, *url, **made};
}

asio::awaitable<EngineResult<DatabaseUrl>> database_url(std::shared_ptr<engine::Engine> engine, DatabaseTarget target) {
    auto resolved = co_await resolve_database_target(engine, std::move(target));
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    auto url = services::connect_hint(resolved->first, resolved->second);
    if (!url) co_return std::unexpected(EngineError::other(url.error().message()));
    co_return DatabaseUrl{resolved->first.id, services::service_title(resolved->first), resolved->second, *url};
}

EngineResult<DatabaseClient> database_client(const engine::Engine& engine, std::string_view service_id,
                                             std::optional<std::string> database) {
    auto service = services::find_service(engine, service_id);
    if (!service) return std::unexpected(std::move(service.error()));
    const auto label = services::service_title(*service);
    const auto kind = engine_of(*service);
    if (kind == DatabaseEngine::mongodb)
        return std::unexpected(EngineError::invalid(BackupError::of(BackupError::Kind::no_mongo_client, {}).text()));
    if (!kind) return std::unexpected(EngineError::invalid(fmt::format("{} doesn't have a database client", label)));
    if (database && database->empty()) database.reset();
    if (database && !services::is_valid_db_name(*database))
        return std::unexpected(EngineError::invalid(fmt::format("{} isn't a database name", *database)));
    const std::string_view program = *kind == DatabaseEngine::mysql ? "mysql"
                                     : *kind == DatabaseEngine::mariadb ? "mariadb"
                                                                        : "psql";
    auto command = client_command(target_of(engine, *service), program);
    if (!command) {
        // A packaged server downloads nothing: its first start links this system's programs.
        if (services::system_source(service->kind(), service->version))
            return std::unexpected(EngineError::invalid(
                fmt::format("{} isn't set up yet. Start it once in Services, then open it again.", label)));
        return std::unexpected(
            EngineError::invalid(fmt::format("{} isn't installed yet. Start it once in Services to download it.", label)));
    }
    if (!service_running(engine, service->id))
        return std::unexpected(EngineError::invalid(fmt::format("{} is off. Turn it on in Services, then open it again.", label)));
    if (database) command->args.push_back(*kind == DatabaseEngine::postgres ? quote_option_value(*database) : *database);
    else if (*kind == DatabaseEngine::postgres) command->args.emplace_back("postgres");
    DatabaseClient client{command->program, std::move(command->args), {}};
    client.command = shell_quote(client.program);
    for (const auto& arg : client.args) client.command += " " + shell_quote(arg);
    return client;
}

asio::awaitable<EngineResult<DroppedDatabase>> drop_database(std::shared_ptr<engine::Engine> engine,
                                                             DropDatabase request) {
    if (!services::is_valid_db_name(request.name))
        co_return std::unexpected(EngineError::invalid(invalid_name_text(request.name)));
    auto service = database_service_by_id(*engine, request.service);
    if (!service) co_return std::unexpected(std::move(service.error()));
    const auto title = services::service_title(*service);
    const auto busy = fmt::format("A backup or restore of {} is running. Try again when it's done.", title);
    if (job_running(*engine, service->id)) co_return std::unexpected(EngineError::invalid(busy));
    if (!service_running(*engine, service->id))
        co_return std::unexpected(EngineError::invalid(fmt::format("{} is off. Turn it on in Services, then try again.", title)));
    const auto folder = backups_dir(*engine, engine::backups_snapshot(*engine));
    if (auto problem = prepare_backups_dir(*engine, folder)) co_return std::unexpected(EngineError::other(*problem));
    const auto& id = service->id;
    if (!claim_backup_slot(*engine, new_job(id, "drop", "Dropping " + request.name,
                                            {"Backing up " + request.name, "Dropping " + request.name})))
        co_return std::unexpected(EngineError::invalid(busy));
    update_job(*engine, id, [](BackupJob& job) { set_step(job, 0, "running"); });

    const auto target = target_of(*engine, *service);
    const auto limits = state_of(*engine).limits;
    // Nothing on the server changes before the backup is written and checked.
    auto backup = [target, id, name = request.name, folder,
                   limits]() -> EngineResult<std::pair<std::string, Backup>> {
        auto exact = resolve_existing_database(target, name, limits);
        if (!exact) return std::unexpected(engine_error_of(exact.error()));
        auto dumped = dump_database(target, id, *exact, folder, Reason::beforeDrop, now_unix_ms(), limits);
        if (!dumped) {
            return std::unexpected(EngineError::other(
                fmt::format("Couldn't back up {} first, so it wasn't dropped: {}", *exact, dumped.error().text())));
        }
        return std::pair{*exact, std::move(*dumped)};
    };
    auto backed_up = co_await run_blocking(std::move(backup));
    std::optional<EngineError> failure;
    std::size_t failed_step = 0;
    std::string exact;
    std::string backup_id;
    if (!backed_up) {
        failure = EngineError::other(backed_up.error().message());
    } else if (!*backed_up) {
        failure = backed_up->error();
    } else {
        exact = (*backed_up)->first;
        backup_id = (*backed_up)->second.id;
        const auto size = (*backed_up)->second.size;
        update_job(*engine, id, [&](BackupJob& job) {
            set_step(job, 0, "done", format_size(size));
            set_step(job, 1, "running");
        });
        auto drop = [target, exact, limits] { return drop_service_database(target, exact, limits); };
        auto dropped = co_await run_blocking(std::move(drop));
        failed_step = 1;
        if (!dropped) failure = EngineError::other(dropped.error().message());
        else if (!*dropped) failure = engine_error_of(dropped->error());
    }
    forget_listing(*engine, id);
    if (failure) {
        update_job(*engine, id, [&](BackupJob& job) { set_step(job, failed_step, "failed"); });
        co_await scan_backups_folder(engine);
        finish_job(*engine, id, failure->text());
        co_return std::unexpected(std::move(*failure));
    }
    update_job(*engine, id, [](BackupJob& job) { set_step(job, 1, "done"); });
    co_await scan_backups_folder(engine);
    finish_job(*engine, id, std::nullopt);
    co_return DroppedDatabase{id, exact, backup_id};
}

EngineResult<void> backup_one_database(const std::shared_ptr<engine::Engine>& engine, const Service& service,
                                       std::optional<std::string> database, Reason reason) {
    const auto title = database ? "Backing up " + *database : "Backing up " + services::service_title(service);
    if (!claim_backup_slot(*engine, new_job(service.id, "backup", title, {})))
        return std::unexpected(EngineError::invalid(fmt::format(
            "{} is already backing up or restoring. Wait for it to finish.", services::service_title(service))));
    spawn(supervisor_of(*engine)->executor(),
          run_service_backup(engine, service, std::move(database), reason));
    return {};
}

namespace {

bool is_starting(engine::Engine& engine, const std::string& service) {
    auto& st = state_of(engine);
    std::lock_guard lock(st.starting_lock);
    return st.starting.contains(service);
}

void done_starting(engine::Engine& engine, const std::string& service) {
    auto& st = state_of(engine);
    std::lock_guard lock(st.starting_lock);
    st.starting.erase(service);
}

// The start of a service asked to back up while it was stopped: its job holds the service's slot
// from the request on, so the backup that follows needs no claim of its own.
asio::awaitable<void> back_up_once_running(std::shared_ptr<engine::Engine> engine, Service service,
                                           std::optional<std::string> database, TaskHandle<Status> started) {
    const auto title = services::service_title(service);
    auto failure = co_await wait_until_running(engine, service, std::move(started));
    done_starting(*engine, service.id);
    if (failure) {
        log::warn("wyveld", "backup failed", {{"service", service.id}, {"error", *failure}});
        finish_job(*engine, service.id, std::move(failure));
        co_return;
    }
    if (auto fresh = services::find_service(*engine, service.id)) service = std::move(*fresh);
    update_job(*engine, service.id, [&](BackupJob& job) { job.title = "Backing up " + database.value_or(title); });
    co_await run_service_backup(engine, std::move(service), std::move(database), Reason::manual);
}

EngineResult<void> run_backups_now(const std::shared_ptr<engine::Engine>& engine, const Service& service,
                                   std::optional<std::string> database) {
    const auto title = services::service_title(service);
    if (!claim_backup_slot(*engine, new_job(service.id, "backup", fmt::format("Starting {} to back it up", title), {})))
        return std::unexpected(
            EngineError::invalid(fmt::format("{} is already backing up or restoring. Wait for it to finish.", title)));
    {
        auto& st = state_of(*engine);
        std::lock_guard lock(st.starting_lock);
        st.starting.insert(service.id);
    }
    auto started = services::start_service(engine, service.id);
    if (!started) {
        done_starting(*engine, service.id);
        finish_job(*engine, service.id, started.error().text());
        return std::unexpected(std::move(started.error()));
    }
    spawn(supervisor_of(*engine)->executor(),
          back_up_once_running(engine, service, std::move(database), std::move(*started)));
    return {};
}

} // namespace

asio::awaitable<EngineResult<void>> backup_now(std::shared_ptr<engine::Engine> engine,
                                               std::optional<std::string> service, std::optional<std::string> database) {
    if (database && !services::is_valid_db_name(*database))
        co_return std::unexpected(EngineError::invalid(*database + " isn't a database name"));
    if (service) {
        if (is_starting(*engine, *service))
            co_return std::unexpected(EngineError::invalid(
                fmt::format("{} is being backed up already. Try again when it's done.", *service)));
        auto checked = backup_service_check(*engine, *service);
        if (checked) co_return backup_one_database(engine, *checked, std::move(database), Reason::manual);
        // A stopped database service is started for the backup the user asked for.
        auto found = services::find_service(*engine, *service);
        if (!found) co_return std::unexpected(std::move(found.error()));
        if (engine_of(*found) && !service_running(*engine, found->id))
            co_return run_backups_now(engine, *found, std::move(database));
        co_return std::unexpected(std::move(checked.error()));
    }
    std::vector<Service> running;
    for (auto& s : configured_database_services(engine::config_snapshot(*engine))) {
        if (service_running(*engine, s.id) && !is_starting(*engine, s.id)) running.push_back(std::move(s));
    }
    if (running.empty())
        co_return std::unexpected(EngineError::invalid(
            "No database service is running. Start MySQL, MariaDB, PostgreSQL or MongoDB in Services first."));
    for (const auto& s : running) {
        if (auto started = backup_one_database(engine, s, database, Reason::manual); !started) co_return started;
    }
    co_return EngineResult<void>{};
}

EngineResult<void> restore_database_backup(const std::shared_ptr<engine::Engine>& engine, std::string id,
                                           std::optional<std::string> into, bool imported) {
    if (into && into->empty()) into.reset();
    const auto folder = backups_dir(*engine, engine::backups_snapshot(*engine));
    const auto path = backup_path(folder, id);
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec))
        return std::unexpected(EngineError::invalid("There's no backup " + id));
    const auto file_name = path->filename().string();
    const auto parsed = parse_backup_file_name(file_name);
    const auto service_id = id.substr(0, id.find('/'));
    const auto own_database = path->parent_path().filename().string();
    auto service = backup_service_check(*engine, service_id);
    if (!service) return std::unexpected(std::move(service.error()));
    const auto target = target_of(*engine, *service);
    if (target.engine != parsed->engine) {
        BackupError error = BackupError::of(BackupError::Kind::wrong_engine, {});
        error.engine = parsed->engine;
        return std::unexpected(EngineError::invalid(error.text()));
    }
    const auto database = into.value_or(own_database);
    if (!services::is_valid_db_name(database)) return std::unexpected(EngineError::invalid(invalid_name_text(database)));
    if (target.engine == DatabaseEngine::mongodb && !is_valid_mongodb_name(database))
        return std::unexpected(EngineError::invalid(BackupError::of(BackupError::Kind::bad_name, database).text()));
    if (is_system_database(target.engine, database))
        return std::unexpected(EngineError::invalid(BackupError::of(BackupError::Kind::server_owned, database).text()));
    const bool replace = !imported && (!into || *into == own_database);
    if (!replace) {
        auto& st = state_of(*engine);
        std::lock_guard lock(st.listed_lock);
        auto it = st.listed.find(service->id);
        if (it != st.listed.end() && std::chrono::steady_clock::now() - it->second.at < std::chrono::seconds(20)) {
            for (const auto& listed : it->second.names) {
                if (eq_names(listed, database) && imported)
                    return std::unexpected(EngineError::invalid(
                        fmt::format("A database named {} is there. Pick another name and import again.", listed)));
                if (eq_names(listed, database))
                    return std::unexpected(EngineError::invalid(
                        fmt::format("A database named {} already exists. Choose another name.", listed)));
            }
        }
    }
    auto job = new_job(service->id, "restore", "Restoring " + database,
                       replace ? std::vector<std::string>{"Backing up current " + database, "Restoring " + database}
                               : std::vector<std::string>{"Restoring into " + database});
    if (!claim_backup_slot(*engine, std::move(job)))
        return std::unexpected(EngineError::invalid(fmt::format(
            "{} is already backing up or restoring. Wait for it to finish.", services::service_title(*service))));
    RestorePlan plan{*service, target, *path, parsed->engine, database, folder, replace, imported};
    spawn(supervisor_of(*engine)->executor(), run_restore(engine, std::move(plan)));
    return {};
}

asio::awaitable<EngineResult<void>> delete_backup(std::shared_ptr<engine::Engine> engine, std::string id) {
    const auto folder = backups_dir(*engine, engine::backups_snapshot(*engine));
    const auto path = backup_path(folder, id);
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) co_return std::unexpected(EngineError::invalid("There's no backup " + id));
    auto remove = [p = *path]() -> std::optional<std::string> {
        std::error_code error;
        if (!fs::remove(p, error) || error) return error ? error.message() : std::string("it was already gone");
        return std::nullopt;
    };
    auto removed = co_await run_blocking(std::move(remove));
    if (!removed) co_return std::unexpected(EngineError::other(removed.error().message()));
    if (*removed) co_return std::unexpected(EngineError::other(fmt::format("Couldn't delete {}: {}", path->string(), **removed)));
    co_await scan_backups_folder(engine);
    engine::emit_state_changed(*engine);
    co_return EngineResult<void>{};
}

std::optional<std::uint32_t> parse_time_of_day(std::string_view text) {
    text = trim_white(text);
    const auto colon = text.find(':');
    if (text.size() != 5 || colon == std::string_view::npos) return std::nullopt;
    // Each side is a plain unsigned number, a leading plus allowed, as the settings file may hold it.
    auto number = [](std::string_view part) -> std::optional<std::uint32_t> {
        if (part.starts_with('+')) part.remove_prefix(1);
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        return value;
    };
    const auto h = number(text.substr(0, colon));
    const auto m = number(text.substr(colon + 1));
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    return *h * 60 + *m;
}

EngineResult<void> apply_backup_settings(engine::Engine& engine, config::BackupSettings settings) {
    if (!parse_time_of_day(settings.time))
        return std::unexpected(
            EngineError::invalid(fmt::format("{} isn't a time of day. Use 24-hour time like 03:00.", settings.time)));
    if (settings.keep_days < 1 || settings.keep_days > 365)
        return std::unexpected(EngineError::invalid("Keep backups for 1 to 365 days."));
    if (settings.folder && !fs::path(*settings.folder).is_absolute())
        return std::unexpected(EngineError::invalid(fmt::format("{} isn't a full path to a folder.", *settings.folder)));
    for (const auto& entry : settings.skip) {
        const auto slash = entry.find('/');
        if (slash == std::string::npos || slash == 0 || !services::is_valid_db_name(entry.substr(slash + 1)))
            return std::unexpected(EngineError::invalid(fmt::format(
                "{} isn't a database to skip. Use the form service/database, like mysql/shop.", entry)));
    }
    std::sort(settings.skip.begin(), settings.skip.end());
    settings.skip.erase(std::unique(settings.skip.begin(), settings.skip.end()), settings.skip.end());
    if (settings.folder) {
        std::error_code ec;
        fs::create_directories(*settings.folder, ec);
        fs::path canonical;
        if (!ec) canonical = fs::canonical(*settings.folder, ec);
        if (ec) return std::unexpected(EngineError::invalid(fmt::format("Couldn't use {}: {}", *settings.folder, ec.message())));
        settings.folder = canonical.string();
    }
    const auto before = engine::config_snapshot(engine);
    const bool was_on = before.backups->enabled;
    const bool folder_changed = before.backups->folder.has_value() != settings.folder.has_value() ||
                                (settings.folder && fs::path(*before.backups->folder) != fs::path(*settings.folder));
    const bool turning_on = !was_on && settings.enabled;
    auto& st = state_of(engine);
    // Turning backups on starts no catch-up run: every database service counts as backed up now.
    // Recorded before the switch is saved, so the scheduler never finds backups on with no run.
    if (turning_on) {
        std::lock_guard lock(st.last_run_lock);
        const auto folder = backups_dir(engine, settings);
        if (!st.last_run || folder_changed) st.last_run = read_last_run_file(folder);
        const auto now = st.clock();
        // Services not added yet count too, so adding one later that day starts no catch-up run.
        for (const auto& s : services::list_services(before.services))
            if (engine_of(s)) st.last_run->try_emplace(s.id, now);
        write_last_run_file(folder, *st.last_run);
    }
    auto changed = engine::change_settings(engine, [&](config::Config& config) { config.backups = settings; });
    if (!changed) return changed;
    if (folder_changed) {
        if (!turning_on) {
            std::lock_guard lock(st.last_run_lock);
            st.last_run.reset();
        }
        std::lock_guard lock(st.backup_files_lock);
        st.backup_files.reset();
    }
    engine::emit_state_changed(engine);
    return {};
}

asio::awaitable<EngineResult<void>> set_backup_skip(std::shared_ptr<engine::Engine> engine, std::string service,
                                                    std::string database, bool skip) {
    auto found = services::find_service(*engine, service);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const auto label = services::service_title(*found);
    if (!engine_of(*found)) co_return std::unexpected(EngineError::invalid(label + " isn't a database Quenlo backs up"));
    if (!services::is_valid_db_name(database)) co_return std::unexpected(EngineError::invalid(database + " isn't a database name"));
    if (skip && service_running(*engine, found->id)) {
        auto list = [target = target_of(*engine, *found), limits = state_of(*engine).limits] {
            return list_service_databases(target, limits);
        };
        auto listed = co_await run_blocking(std::move(list));
        if (listed && *listed && std::find((*listed)->begin(), (*listed)->end(), database) == (*listed)->end())
            co_return std::unexpected(EngineError::invalid(fmt::format(
                "{} has no database named {}. Check the name with wyvel backup list.", label, database)));
    }
    const auto key = service + "/" + database;
    auto changed = engine::change_settings(*engine, [&](config::Config& config) {
        auto& list = config.backups->skip;
        list.erase(std::remove(list.begin(), list.end(), key), list.end());
        if (skip) list.push_back(key);
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    });
    if (!changed) co_return changed;
    engine::emit_state_changed(*engine);
    co_return EngineResult<void>{};
}

std::uint64_t daily_due_ms(std::uint64_t now_ms, std::int32_t offset_minutes, std::uint32_t minutes) {
    const std::int64_t offset_ms = static_cast<std::int64_t>(offset_minutes) * 60'000;
    const std::int64_t local_now = static_cast<std::int64_t>(now_ms) + offset_ms;
    const std::int64_t day = static_cast<std::int64_t>(day_ms);
    std::int64_t day_start = local_now / day * day;
    if (day_start > local_now) day_start -= day;
    std::int64_t scheduled = day_start + static_cast<std::int64_t>(minutes) * 60'000;
    if (scheduled > local_now) scheduled -= day;
    const std::int64_t due = scheduled - offset_ms;
    return due <= 0 ? 0 : static_cast<std::uint64_t>(due);
}

asio::awaitable<void> run_backup_scheduler(std::weak_ptr<engine::Engine> weak) {
    std::chrono::milliseconds wait{30'000};
    if (auto engine = weak.lock()) {
        co_await scan_backups_folder(engine);
        engine::emit_state_changed(*engine);
        wait = state_of(*engine).first_check;
    }
    while (true) {
        co_await sleep_for(wait);
        auto engine = weak.lock();
        if (!engine) co_return;
        auto& st = state_of(*engine);
        wait = st.check_every;
        const auto config = engine::config_snapshot(*engine);
        if (!config.backups->enabled || !config.features->backups) continue;
        const auto minutes = parse_time_of_day(config.backups->time);
        if (!minutes) continue;
        const auto last_run = read_backups_last_run(*engine);
        const auto now = st.clock();
        std::tm local{};
        const std::time_t seconds = static_cast<std::time_t>(now / 1000);
        ::localtime_r(&seconds, &local);
        const auto offset = static_cast<std::int32_t>(local.tm_gmtoff / 60);
        const auto due = daily_due_ms(now, offset, *minutes);
        for (const auto& s : configured_database_services(config)) {
            if (!service_running(*engine, s.id)) continue;
            auto it = last_run.find(s.id);
            if (it != last_run.end() && it->second >= due) continue;
            (void)backup_one_database(engine, s, std::nullopt, Reason::scheduled);
        }
    }
}

asio::awaitable<void> scan_backups_folder(std::shared_ptr<engine::Engine> engine) {
    const auto folder = backups_dir(*engine, engine::backups_snapshot(*engine));
    auto listing = [folder] { return list_backup_files(folder); };
    auto files = co_await run_blocking(std::move(listing));
    if (!files) co_return;
    auto& st = state_of(*engine);
    std::lock_guard lock(st.backup_files_lock);
    st.backup_files = std::move(*files);
}

void write_state(const engine::Engine& engine, const config::Config&, api::WyvelState& state) {
    std::map<std::string, std::uint64_t> newest;
    {
        auto& st = state_of(engine);
        std::lock_guard lock(st.backup_files_lock);
        if (st.backup_files) {
            for (const auto& b : *st.backup_files) {
                auto [it, fresh] = newest.try_emplace(b.service, b.created_at_ms);
                if (!fresh) it->second = std::max(it->second, b.created_at_ms);
            }
        }
    }
    // The member sits where the row's record declares it: after `problem`, before the members after it.
    for (auto& row : state.services) {
        if (!row.is_object() || !row.contains("id") || !row.contains("kind")) continue;
        const auto kind = row["kind"].get<std::string>();
        if (kind != "mysql" && kind != "mariadb" && kind != "postgres" && kind != "mongodb") continue;
        auto it = newest.find(row["id"].get<std::string>());
        if (it == newest.end()) continue;
        nlohmann::ordered_json rebuilt = nlohmann::ordered_json::object();
        bool placed = false;
        for (auto& [key, value] : row.items()) {
            if (!placed && (key == "standardPortHolder" || key == "extensions" || key == "systemPrograms" ||
                            key == "title")) {
                rebuilt["lastBackupAtMs"] = it->second;
                placed = true;
            }
            if (key != "lastBackupAtMs") rebuilt[key] = std::move(value);
        }
        if (!placed) rebuilt["lastBackupAtMs"] = it->second;
        row = std::move(rebuilt);
    }
}

asio::awaitable<BackupsView> backups_view(std::shared_ptr<engine::Engine> engine) {
    const auto config = engine::config_snapshot(*engine);
    const auto folder = backups_dir(*engine, config.backups);
    co_await scan_backups_folder(engine);
    std::vector<Backup> backups;
    {
        auto& st = state_of(*engine);
        std::lock_guard lock(st.backup_files_lock);
        if (st.backup_files) backups = *st.backup_files;
    }
    // The screen polls this view: a service listed in the last 20 seconds isn't asked again, and a
    // listing that fails leaves the last good one standing.
    const auto services = configured_database_services(config);
    for (const auto& s : services) {
        if (!service_running(*engine, s.id)) continue;
        {
            auto& st = state_of(*engine);
            std::lock_guard lock(st.listed_lock);
            auto it = st.listed.find(s.id);
            if (it != st.listed.end() && std::chrono::steady_clock::now() - it->second.at < std::chrono::seconds(20))
                continue;
        }
        auto list = [target = target_of(*engine, s), limits = state_of(*engine).limits] {
            return list_service_databases(target, limits);
        };
        auto listed = co_await run_blocking(std::move(list));
        if (listed && *listed) remember_listing(*engine, s.id, **listed);
    }
    std::map<std::string, std::vector<std::string>> listed_names;
    {
        auto& st = state_of(*engine);
        std::lock_guard lock(st.listed_lock);
        for (const auto& [id, entry] : st.listed) listed_names[id] = entry.names;
    }

    BackupsView view;
    view.settings = config.backups;
    view.folder = folder.string();
    view.display_folder = folder.string();
    const auto last_run = read_backups_last_run(*engine);
    if (!last_run.empty()) {
        std::uint64_t latest = 0;
        for (const auto& [_, at] : last_run) latest = std::max(latest, at);
        view.last_run_at_ms = latest;
    }
    if (const auto minutes = parse_time_of_day(config.backups->time); config.backups->enabled && minutes) {
        const auto now = state_of(*engine).clock();
        std::tm local{};
        const std::time_t seconds = static_cast<std::time_t>(now / 1000);
        ::localtime_r(&seconds, &local);
        view.next_run_at_ms = daily_due_ms(now, static_cast<std::int32_t>(local.tm_gmtoff / 60), *minutes) + day_ms;
    }
    std::map<std::string, std::string> errors;
    {
        auto& st = state_of(*engine);
        std::lock_guard lock(st.errors_lock);
        errors = st.errors;
    }
    for (const auto& s : services) {
        const bool running = service_running(*engine, s.id);
        BackupService entry{s.id, services::service_title(s), *engine_of(s), running, {}, std::nullopt};
        const auto& listed = listed_names[s.id];
        std::set<std::string> names(listed.begin(), listed.end());
        for (const auto& b : backups) {
            if (b.service == s.id) names.insert(b.database);
        }
        for (const auto& name : names) {
            BackupDatabase db;
            db.name = name;
            // A running service's listing is whole; a stopped one's databases are taken to be there.
            db.exists = std::find(listed.begin(), listed.end(), name) != listed.end() || !running;
            for (const auto& b : backups) {
                if (b.service != s.id || b.database != name) continue;
                db.total_size += b.size;
                db.backups.push_back(b);
            }
            const auto key = s.id + "/" + name;
            db.skipped = std::find(config.backups->skip.begin(), config.backups->skip.end(), key) !=
                         config.backups->skip.end();
            entry.databases.push_back(std::move(db));
        }
        if (auto it = errors.find(s.id); it != errors.end()) entry.error = it->second;
        view.services.push_back(std::move(entry));
    }
    {
        auto& st = state_of(*engine);
        std::lock_guard lock(st.jobs_lock);
        for (const auto& [_, job] : st.jobs) view.jobs.push_back(job);
    }
    co_return view;
}

} // namespace wyvel::backups
