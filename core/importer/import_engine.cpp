/*
 * Finds another tool's settings, turns them into a plan, applies the chosen parts of it, and
 * restores database dumps into local services. Planning copies the engine's state first and does
 * its disk work through run_blocking, and applying builds that plan again instead of relying on
 * the one the user saw. Chosen items are matched to the new plan by id and digest, then run one at
 * a time in plan order, with failures gathered in the report. The dump path is separate: it checks
 * the input, gets a service running, stores the dump among the backups and asks for a restore by
 * backup id.
 */
#include "core/importer/import_engine.hpp"

#include "core/backups/backups.hpp"
#include "core/backups/backups_of.hpp"
#include "core/backups/db_tools.hpp"
#include "core/base/log.hpp"
#include "core/base/task.hpp"
#include "core/base/utf8.hpp"
#include "core/config/config.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/importer/dump_files.hpp"
#include "core/importer/import_plan.hpp"
#include "core/importer/project_files.hpp"
#include "core/importer/tool_setup.hpp"
#include "core/platform/files.hpp"
#include "core/project/file/project_file_write.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/servers/php_servers.hpp"
#include "core/services/add_service.hpp"
#include "core/services/catalogue.hpp"
#include "core/services/sites/database_names.hpp"
#include "core/services/running/service_control.hpp"
#include "core/services/service_list.hpp"
#include "core/services/service_state.hpp"
#include "core/services/service_views.hpp"
#include "core/site_processes/site_runtimes.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/folders/parked_folders.hpp"
#include "core/sites/site_changes.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>

#include <pwd.h>
#include <unistd.h>

namespace wyvel::importer {
namespace {

namespace fs = std::filesystem;
using engine::EngineError;
using engine::EngineResult;
using engine::import_step_failed;
using backups::DatabaseEngine;

// Used in two cases: the item's own digest no longer matches, or a settings item depends on a link
// whose digest no longer matches.
constexpr std::string_view changed_text = "Changed since you reviewed it. Review the import again.";

// The switch names each enumerator and has no default, so a compiler can warn when a new one is
// added. The return after it covers a value outside the enumerators.
DatabaseEngine engine_of(api::ImportEngine kind) {
    switch (kind) {
    case api::ImportEngine::mysql: return DatabaseEngine::mysql;
    case api::ImportEngine::mariadb: return DatabaseEngine::mariadb;
    case api::ImportEngine::postgres: return DatabaseEngine::postgres;
    }
    return DatabaseEngine::mysql;
}

// The id under which the service catalogue is searched, so these strings must agree with the
// catalogue's own ids.
std::string_view kind_id(api::ImportEngine kind) {
    switch (kind) {
    case api::ImportEngine::mysql: return "mysql";
    case api::ImportEngine::mariadb: return "mariadb";
    case api::ImportEngine::postgres: return "postgres";
    }
    return "mysql";
}

// An empty HOME counts as unset and falls through to the user database entry of the real user id.
// The path isn't checked for being absolute here; find_other_tool_settings does that.
std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    if (const auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
    return std::nullopt;
}

// Without a supervisor the answer is false. A service that is still starting also counts as not
// running, which is what the wait loop in import_database relies on.
bool service_running(const engine::Engine& engine, const std::string& id) {
    return supervisor_of(engine) && supervisor_of(engine)->process_status("service:" + id).kind ==
                                        supervisor::ProcessStatus::Kind::running;
}

// Runs detached from the import that spawned it, so a failure can't reach the report and is only
// logged. The parameters are taken by value because the coroutine outlives the statement that
// starts it; the shared pointer keeps the engine alive until the install ends.
asio::awaitable<void> install_php_for_import(std::shared_ptr<engine::Engine> engine, std::string version) {
    auto installed = co_await runtimes::php::ensure_php_version(php_of(*engine), version);
    if (!installed)
        log::warn("wyveld", "couldn't install PHP for an import",
                  {{"version", version}, {"error", installed.error().message()}});
}

std::string folder_without_hidden(const fs::path& folder) { return clean_text(folder.string()); }

} // namespace

// A relative home folder is refused, since the paths built on it would then depend on the
// process's working directory.
EngineResult<ImportRoots> find_other_tool_settings() {
    auto home = home_folder();
    if (!home || !home->is_absolute()) return std::unexpected(EngineError::invalid("Quenlo couldn't find your home folder"));
    fs::path app_data = *home / ".config";
    // An unset, empty or relative XDG_CONFIG_HOME is passed over and ~/.config stays in place.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config && fs::path(config).is_absolute())
        app_data = config;
    return ImportRoots{*home, app_data};
}

std::vector<Found> found_tools(const ImportRoots& roots) {
    std::vector<Found> out;
    // Source::projects isn't tried here. The order of this list is the order of the result, and a
    // tool that isn't detected leaves no entry.
    for (auto source : {Source::herd, Source::valet, Source::flock}) {
        if (auto found = detect_tool(source, roots)) out.push_back(std::move(*found));
    }
    return out;
}

// The config and site list are copied out of the engine before the blocking work starts, so the
// whole plan is computed from one fixed view of them.
asio::awaitable<EngineResult<ImportPlan>> plan_import_job(std::shared_ptr<engine::Engine> engine, Source source) {
    auto roots = find_other_tool_settings();
    if (!roots) co_return std::unexpected(std::move(roots.error()));
    auto config = engine::config_snapshot(*engine);
    std::vector<QuenloSite> quenlo_sites;
    // When there is no site table the list stays empty, and the plan then treats no site as
    // already existing.
    if (auto table = sites::sites_snapshot(*engine)) {
        for (const auto& site : *table) quenlo_sites.push_back({site.name, site.folder});
    }
    // Everything the work needs is captured by value or moved in, so it reads nothing from the
    // coroutine's locals while it runs.
    auto work = [roots = *roots, source, config = std::move(config), quenlo_sites = std::move(quenlo_sites),
                 php = php_of(*engine)] {
        std::vector<std::string> installed;
        // Keep these versions in step with offered_php in import_plan.cpp. A version offered there
        // but absent here would look uninstalled, and the plan would offer to install it again.
        for (std::string_view version : {"8.0", "8.1", "8.2", "8.3", "8.4", "8.5"}) {
            if (php && runtimes::php::php_version_installed(*php, version)) installed.emplace_back(version);
        }
        const auto setup = read_tool_setup(source, roots);
        return plan_import(setup, config, installed, quenlo_sites);
    };
    auto planned = co_await run_blocking(std::move(work));
    if (!planned) co_return std::unexpected(import_step_failed("reading the other tool's settings", planned.error()));
    co_return std::move(*planned);
}

// Only a failure to build the new plan ends the call with an error. After that the walk follows
// the plan's order, not the order of the choices, so folders and links are added before the
// settings that need their sites.
asio::awaitable<EngineResult<ImportReport>> apply_import(std::shared_ptr<engine::Engine> engine, Source source,
                                                         std::vector<api::Chosen> chosen) {
    auto planned = co_await plan_import_job(engine, source);
    if (!planned) co_return std::unexpected(std::move(planned.error()));
    const auto& plan = *planned;
    std::map<std::string, std::string> digests;
    // When an id is chosen twice, try_emplace keeps the digest of its first appearance.
    for (const auto& c : chosen) digests.try_emplace(c.id, c.digest);
    ImportReport report;
    std::set<std::string> changed;
    auto fail = [&](const ImportItem& item, std::string error) { report.failed.push_back({item.id, item.title, std::move(error)}); };

    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const auto& item = plan.items[i];
        // Ids can contain folder paths, which may hold bytes that aren't valid UTF-8. The chosen
        // ids are therefore compared with the lossy form of the plan's id, here and in the last
        // loop.
        auto wanted = digests.find(utf8_lossy(item.id));
        if (wanted == digests.end()) continue;
        // The id still exists but what it would do is different now, so it isn't applied. The id
        // is remembered because settings for a changed link must be held back too.
        if (wanted->second != item.digest) {
            fail(item, std::string(changed_text));
            changed.insert(item.id);
            continue;
        }
        // Items and actions are parallel lists, filled together by push_plan_item, so the same
        // index belongs to both.
        const auto& action = plan.actions[i];
        if (const auto* park = std::get_if<ParkAction>(&action)) {
            // The awaited result has two layers: the outer one fails when the blocking job itself
            // fails, the inner one carries the answer of park_folder. The other branches that use
            // run_blocking unpack it the same way.
            auto work = [engine, folder = park->folder] { return sites::park_folder(*engine, folder); };
            auto parked = co_await run_blocking(std::move(work));
            if (!parked) fail(item, parked.error().message());
            else if (!*parked) fail(item, parked->error().text());
            else ++report.folders;
        } else if (const auto* link = std::get_if<LinkAction>(&action)) {
            auto work = [engine, name = link->name, folder = link->folder]() -> EngineResult<void> {
                auto added = sites::add_site_from_folder(*engine, name, folder);
                if (!added) return std::unexpected(std::move(added.error()));
                return {};
            };
            auto linked = co_await run_blocking(std::move(work));
            if (!linked) fail(item, linked.error().message());
            else if (!*linked) fail(item, linked->error().text());
            else ++report.sites;
        } else if (const auto* settings = std::get_if<SettingsAction>(&action)) {
            // Links come before settings in the plan, so the set already holds each changed link.
            // If "link:blog" changed, the settings for blog fail too, even when another site by
            // that name exists.
            if (changed.contains("link:" + settings->site)) {
                fail(item, std::string(changed_text));
                continue;
            }
            // The site may be absent because its link or folder wasn't chosen or failed earlier in
            // this loop. The plan's link actions decide which of the two the message tells the
            // user to import.
            if (!sites::site_exists(*engine, settings->site)) {
                const bool has_link = std::any_of(plan.actions.begin(), plan.actions.end(), [&](const ImportAction& a) {
                    const auto* l = std::get_if<LinkAction>(&a);
                    return l && l->name == settings->site;
                });
                fail(item, fmt::format("{} isn't a site in Quenlo. Import its {} too.", settings->site,
                                       has_link ? "link" : "folder"));
                continue;
            }
            // False means the plan has no HTTPS change for this site, so nothing is switched off.
            // HTTPS goes first and a failure in either part ends the item, so only items whose
            // requested parts all succeeded are counted.
            if (settings->secure) {
                auto work = [engine, site = settings->site] { return sites::set_site_secure(*engine, site, true); };
                auto secured = co_await run_blocking(std::move(work));
                if (!secured) {
                    fail(item, secured.error().message());
                    continue;
                }
                if (!*secured) {
                    fail(item, secured->error().text());
                    continue;
                }
            }
            if (settings->php) {
                auto pinned = co_await site_processes::apply_site_runtimes(engine, settings->site, std::nullopt, settings->php);
                if (!pinned) {
                    fail(item, pinned.error().text());
                    continue;
                }
            }
            ++report.settings;
        } else if (const auto* php = std::get_if<PhpAction>(&action)) {
            // The install isn't awaited: the version is reported as being installed, not as
            // installed, and the loop goes on with the next item.
            spawn(supervisor_of(*engine)->executor(), install_php_for_import(engine, php->version));
            report.installing_php.push_back(php->version);
        } else if (const auto* project_file = std::get_if<ProjectSettings>(&action)) {
            auto work = [folder = project_file->folder, file = project_file->file] {
                return project::write_project_file(folder, file, false);
            };
            auto written = co_await run_blocking(std::move(work));
            if (!written) {
                fail(item, import_step_failed("writing the wyvel.toml", written.error()).text());
            } else if (!*written) {
                // A conflict gets its own text naming the folder, because a wyvel.toml can have
                // appeared there since the plan was made.
                if (written->error().kind == project::ProjectError::Kind::conflict)
                    fail(item, fmt::format("{} already has a {}", folder_without_hidden(project_file->folder), "wyvel.toml"));
                else
                    fail(item, written->error().text);
            } else {
                ++report.project_files;
            }
        }
    }
    // Choices the new plan no longer contains would otherwise vanish silently. Each such id is
    // reported once, however often it was chosen.
    std::set<std::string> reported;
    for (const auto& c : chosen) {
        const bool in_plan =
            std::any_of(plan.items.begin(), plan.items.end(), [&](const ImportItem& i) { return utf8_lossy(i.id) == c.id; });
        if (in_plan || !reported.insert(c.id).second) continue;
        // Only the first colon splits the id, so "link:blog" is titled "blog" and
        // "folder:/srv/a:b" keeps "/srv/a:b". An id without a colon is its own title.
        const auto colon = c.id.find(':');
        report.failed.push_back(
            {c.id, colon == std::string::npos ? c.id : c.id.substr(colon + 1), "No longer found. Review the import again."});
    }
    // Sent even when some items failed, since others may already have changed the engine's state.
    engine::emit_state_changed(*engine);
    co_return report;
}

// A given port is used as it is. Without one, the catalogue's port for that kind is used, and only
// then must the kind be offered here.
EngineResult<api::DumpCommand> dump_command(const api::DumpCommandBody& body) {
    const auto engine = engine_of(body.kind);
    const auto label = backups::engine_display_name(engine);
    std::uint16_t port = 0;
    if (body.port) {
        port = *body.port;
    } else {
        const auto* entry = services::catalogue_entry(kind_id(body.kind));
        if (!entry || !services::kind_offered(entry->kind))
            return std::unexpected(
                EngineError::invalid(fmt::format("This version of Quenlo doesn't run {}. Update Quenlo, then import again.", label)));
        port = entry->port;
    }
    if (!services::is_valid_db_name(body.database))
        return std::unexpected(EngineError::invalid(fmt::format(
            R"(Quenlo can't use {} as a database name. Don't start it with - or ., or use /, \ or :.)", body.database)));
    // A valid database name may still hold characters a shell reads specially, and quoting differs
    // between terminals. So "shop_1" goes into the command as written, while a name with a space
    // is replaced by DATABASE_NAME and explained in the note.
    const bool plain = std::all_of(body.database.begin(), body.database.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    const std::string name = plain ? body.database : "DATABASE_NAME";
    api::DumpCommand out;
    if (engine == DatabaseEngine::postgres) {
        // -Fc makes PostgreSQL's custom archive format instead of plain SQL.
        out.command = fmt::format("pg_dump -h 127.0.0.1 -p {} -U root -Fc -f {}.dump {}", port, name, name);
    } else {
        // --single-transaction reads transactional tables from one consistent snapshot without
        // locking them, and --routines adds stored procedures and functions, which the dump leaves
        // out by default. Here -P is the port, where pg_dump uses -p.
        out.command = fmt::format("{} -h 127.0.0.1 -P {} -u root --single-transaction --routines --result-file={}.sql {}",
                                  engine == DatabaseEngine::mariadb ? "mariadb-dump" : "mysqldump", port, name, name);
    }
    if (!plain)
        out.note = "Replace DATABASE_NAME, both times, with the database's name, quoted as your terminal needs, before you run it.";
    return out;
}

// The checks on the request and on the dump file come before any service is added or started, so
// refused input leaves the services as they were.
asio::awaitable<EngineResult<std::string>> import_database(std::shared_ptr<engine::Engine> engine,
                                                           api::ImportDatabaseBody body) {
    const auto db_engine = engine_of(body.kind);
    const auto file = platform::expand_home_prefix(body.file);
    if (!services::is_valid_db_name(body.database))
        co_return std::unexpected(EngineError::invalid(fmt::format(
            R"(Quenlo can't use {} as a database name. Don't start it with - or ., or use /, \ or :.)", body.database)));
    if (backups::is_system_database(db_engine, body.database))
        co_return std::unexpected(EngineError::invalid(fmt::format(
            "{} belongs to the database server, so Quenlo won't import into it. Pick another name and import again.",
            body.database)));
    // The value here is a refusal text, so an empty optional means the file's kind is accepted.
    if (auto refused = dump_file_kind_text(db_engine, file)) co_return std::unexpected(EngineError::invalid(*refused));
    if (!file.is_absolute())
        co_return std::unexpected(
            EngineError::invalid(fmt::format("{} isn't a full path. Choose the dump file again.", body.file)));

    // The result travels in a shared pointer, so the job hands back only the pointer and the
    // opened dump is moved out of it afterwards.
    auto open = [file, db_engine] { return std::make_shared<std::expected<OpenedDump, std::string>>(open_dump_file(file, db_engine)); };
    auto opened_job = co_await run_blocking(std::move(open));
    if (!opened_job) co_return std::unexpected(import_step_failed("opening the dump", opened_job.error()));
    auto opened = std::move(**opened_job);
    if (!opened) co_return std::unexpected(EngineError::invalid(opened.error()));

    const auto* entry = services::catalogue_entry(kind_id(body.kind));
    if (!entry || !services::kind_offered(entry->kind))
        co_return std::unexpected(EngineError::invalid(fmt::format(
            "This version of Quenlo doesn't run {}. Update Quenlo, then import again.", backups::engine_display_name(db_engine))));

    // An existing service is reused only when both its kind and its exact version match the
    // request; otherwise a new one is added below.
    std::optional<std::string> service_id;
    for (const auto& s : services::list_services(engine::services_snapshot(*engine))) {
        if (s.kind() == entry->kind && s.version == body.version && engine::services_snapshot(*engine).contains(s.id)) {
            service_id = s.id;
            break;
        }
    }
    if (!service_id) {
        auto add = [engine, kind = std::string(entry->id), version = body.version] {
            return services::add_service(engine, kind, version, std::nullopt);
        };
        auto added = co_await run_blocking(std::move(add));
        if (!added) co_return std::unexpected(EngineError::other(added.error().message()));
        if (!*added) co_return std::unexpected(std::move(added->error()));
        service_id = **added;
    } else if (const auto status = supervisor_of(*engine)->process_status("service:" + *service_id).kind;
               status != supervisor::ProcessStatus::Kind::starting && status != supervisor::ProcessStatus::Kind::running) {
        auto started = services::start_service(engine, *service_id);
        if (!started) co_return std::unexpected(std::move(started.error()));
    }
    // Looked up again by id, because a service added above wasn't in the list searched earlier.
    // Its title, port and kind are taken from this record.
    auto service = services::find_service(*engine, *service_id);
    if (!service) co_return std::unexpected(std::move(service.error()));
    const auto title = services::service_title(*service);
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    const auto wait_until = std::chrono::steady_clock::now() + backups_of(*engine)->start_wait;
    // The state is checked before the deadline, so a service that already runs passes whatever the
    // limit is. The half-second pause is awaited and doesn't hold up a thread.
    while (!service_running(*engine, service->id)) {
        if (std::chrono::steady_clock::now() >= wait_until)
            co_return std::unexpected(EngineError::invalid(fmt::format("{} didn't start. Open Services to see why.", title)));
        co_await sleep_for(std::chrono::milliseconds(500));
    }

    backups::ServiceTarget target;
    if (auto dirs = services::service_dirs_in_data(*engine, *service)) target.folder = dirs->install;
    target.port = service->port;
    target.engine = services::database_engine(service->kind()).value_or(db_engine);
    auto list = [target, limits = backups_of(*engine)->limits] {
        return backups::list_service_databases(target, limits);
    };
    auto listed = co_await run_blocking(std::move(list));
    if (!listed) co_return std::unexpected(import_step_failed("listing the databases", listed.error()));
    if (!*listed) co_return std::unexpected(EngineError::invalid(listed->error().text()));
    // A database of the same name ends the import before the dump is copied or a restore is
    // requested. The message shows the name as the server lists it.
    for (const auto& name : **listed) {
        if (backups::eq_names(name, body.database))
            co_return std::unexpected(EngineError::invalid(
                fmt::format("{} already has a database named {}. Pick another name for this one.", title, name)));
    }

    const auto config = engine::config_snapshot(*engine);
    const auto folder = backups::backups_dir(*engine, config.backups);
    // Only the default folder is created here. A folder set in the config is used as it is, and if
    // it can't be written to, that shows up when the dump is stored.
    if (!config.backups->folder || config.backups->folder->empty()) {
        if (auto made = platform::ensure_private_dir(folder); !made)
            co_return std::unexpected(
                EngineError::other(fmt::format("Couldn't make {}: {}", folder.string(), made.error().message())));
    }
    // The closure holds a shared pointer, so it stays copyable whether or not an opened dump can
    // be copied.
    auto dump = std::make_shared<OpenedDump>(std::move(*opened));
    auto store = [dump, db_engine, folder, id = service->id, database = body.database] {
        auto stored = store_imported_dump(std::move(*dump), db_engine, folder, id, database,
                                          static_cast<std::int64_t>(backups::now_unix_ms()));
        return std::make_shared<std::expected<fs::path, std::string>>(std::move(stored));
    };
    auto stored_job = co_await run_blocking(std::move(store));
    if (!stored_job) co_return std::unexpected(import_step_failed("copying the dump", stored_job.error()));
    const auto& stored = **stored_job;
    if (!stored) co_return std::unexpected(EngineError::other(stored.error()));

    // The restore names the dump by service, database and file name instead of by path, so the
    // backups folder is scanned first, with the new file already in it.
    co_await backups::scan_backups_folder(engine);
    const auto id = fmt::format("{}/{}/{}", service->id, body.database, stored->filename().string());
    auto restored = backups::restore_database_backup(engine, id, body.database, true);
    if (!restored) co_return std::unexpected(std::move(restored.error()));
    engine::emit_state_changed(*engine);
    co_return service->id;
}

} // namespace wyvel::importer
