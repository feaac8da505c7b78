/*
 * Gathers what the overview shows of one site: traffic, Git state, versions, services, processes
 * and the checks that found a problem. build_site_overview asks the sources in turn, and the check
 * helpers give an empty optional when there is nothing to report; site_summary then turns the
 * result into JSON. Slow answers from Git, Composer, artisan and /proc are kept in OverviewState,
 * where scans, migrations and memory have a lock each. A cache miss starts programs and waits for
 * them, so callers should be on a thread that may block.
 */
#include "core/overview/site_overview.hpp"

#include "core/base/time.hpp"
#include "core/ca/local_ca.hpp"
#include "core/ca/trust_marker.hpp"
#include "core/changes/git_run.hpp"
#include "core/changes/operations.hpp"
#include "core/config/config.hpp"
#include "core/config/php_settings.hpp"
#include "core/config/service_settings.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/monitor/collector.hpp"
#include "core/monitor/monitor_of.hpp"
#include "core/monitor/text/masking.hpp"
#include "core/overview/framework_version.hpp"
#include "core/overview/overview_of.hpp"
#include "core/overview/port_sites.hpp"
#include "core/overview/trust_change.hpp"
#include "core/project/file/composer_files.hpp"
#include "core/project/text_helpers.hpp"
#include "core/project/version_constraint.hpp"
#include "core/proxy/files/docroot.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/runtimes/php/php_extensions.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/php_scripts.hpp"
#include "core/running/command.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/services/sites/project_services.hpp"
#include "core/services/service_list.hpp"
#include "core/site_processes/site_views.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/folders/site_files.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/traffic/site_traffic.hpp"
#include "core/engine/site_url.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>


#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>

namespace wyvel::overview {
namespace {

namespace fs = std::filesystem;
namespace php = runtimes::php;

constexpr std::uint64_t renewal_lead_ms = 2'592'000'000;  // 30 days before expiry
// 65,536 bytes, ample for the short version line that is read from it.
constexpr std::size_t composer_output_limit = 64 * 1024;

// An entry of its own, links not followed.
bool has_entry(const fs::path& path) {
    // The error code keeps a missing path or a closed folder from throwing; both count as no
    // entry. A link whose target is gone does count as one.
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Follows links, unlike has_entry: a link to a regular file passes, a dangling one doesn't.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// To be called just before an insert, with the map's lock held. It empties the whole map at the
// limit instead of picking an entry to drop: with a limit of 100, the 101st site finds 100
// entries, clears them and is then the only one. Storing a key again in a full map clears it too.
template <class Map>
void keep_bounded(Map& map, std::size_t limit) {
    if (map.size() >= limit) map.clear();
}

// Port and Undetected have fixed labels; other kinds go by their framework, or "Unknown" when that
// is empty. build_site_overview compares these strings to choose checks and to decide whether to
// show a framework, so a changed label changes what happens there.
std::string framework_label(const sites::SiteKind& kind) {
    using sites::KindVariant;
    switch (kind.variant) {
    case KindVariant::Port:
        return "Port";
    case KindVariant::Undetected:
        return "Unknown";
    default:
        return kind.framework.empty() ? "Unknown" : kind.framework;
    }
}

// Asked next to served_by_php where the PHP version matters, so that an Octane site gets a version
// chosen and shown too.
bool is_octane(const sites::Site& site) { return site.kind.framework == "Laravel Octane"; }

// Runs composer.phar from the data directory with the site's PHP and takes the word after
// "version" from its output. Gives nothing without a PHP choice, a composer.json or the phar, or
// when the run yields no result.
std::optional<std::string> composer_version(const engine::Engine& engine, const OverviewState& state,
                                            const sites::Site& site, const std::optional<php::PhpVersionChoice>& version) {
    const auto phar = data_dir_of(engine) / "bin" / "composer.phar";
    if (!php_of(engine) || !version || !has_entry(site.folder / "composer.json") || !has_entry(phar))
        return std::nullopt;
    platform::SpawnRequest command;
    command.program = php::php_exe_path(*php_of(engine), version->version).string();
    command.args = {phar.string(), "--version", "--no-ansi"};
    // Outside the project, so no plugin of its vendor folder loads.
    command.cwd = (data_dir_of(engine) / "bin").string();
    auto ran = running::run_command_with_timeout(std::move(command), state.composer_limit, composer_output_limit);
    if (!ran) return std::nullopt;
    std::string_view out(ran->stdout_bytes);
    bool after_version = false;
    // Walks the output word by word without copying it: "Composer version 1.2.3" passes
    // "Composer", then "version" sets the flag, and "1.2.3" is returned.
    while (!out.empty()) {
        // On a blank rest find_first_not_of gives npos; the min turns that into the length left,
        // since remove_prefix past the end is undefined.
        out.remove_prefix(std::min(out.find_first_not_of(" \t\r\n"), out.size()));
        auto word = out.substr(0, out.find_first_of(" \t\r\n"));
        out.remove_prefix(word.size());
        if (word.empty()) break;
        if (after_version) return std::string(word);
        after_version = word == "version";
    }
    return std::nullopt;
}

// The parts fail independently: without a Git program or a repository the Git fields keep their
// defaults, and Composer's version is still read.
ProjectScanEntry scan_project(const engine::Engine& engine, const OverviewState& state, const sites::Site& site,
                              const std::optional<php::PhpVersionChoice>& version, const std::optional<fs::path>& git) {
    ProjectScanEntry entry;
    std::optional<changes::GitRepo> repo;
    if (git) {
        if (auto opened = changes::run_git_in_folder(*git, site.folder, state.git_limit)) repo = std::move(*opened);
    }
    if (repo) {
        auto command = changes::git_command(repo->tool, site.folder);
        // The "." limits the status to the site's part of a larger repository. Porcelain v1 is the
        // stable format parse_git_status_v1 reads, -b adds the branch line, and untracked files
        // are listed singly instead of as one line for their folder.
        command.args.insert(command.args.end(), {"status", "--porcelain=v1", "-b", "--untracked-files=all",
                                                 "--ignore-submodules=all", "--", "."});
        auto ran = running::run_command_with_timeout(std::move(command), state.git_limit);
        // A run that fails or times out leaves entry.git unset, and site_summary then leaves out
        // "git".
        if (ran && ran->status == 0) entry.git = parse_git_status_v1(ran->stdout_bytes);
        // Spares a second Git process for folders that have no such file.
        if (has_entry(site.folder / "wyvel.local.toml")) {
            auto tracked = changes::git_command(repo->tool, site.folder);
            tracked.args.insert(tracked.args.end(), {"ls-files", "--", "wyvel.local.toml"});
            auto listed = running::run_command_with_timeout(std::move(tracked), state.git_limit);
            // ls-files exits with 0 whether or not the file is tracked and prints its path only
            // when it is, so the answer is whether the output holds more than white space.
            entry.local_file_tracked = listed && listed->status == 0 &&
                                       std::ranges::any_of(listed->stdout_bytes, [](char c) {
                                           // isspace is undefined for negative values, which bytes
                                           // of a non-ASCII path can be where char is signed.
                                           return !std::isspace(static_cast<unsigned char>(c));
                                       });
        }
    }
    entry.composer = composer_version(engine, state, site, version);
    return entry;
}

// The lock is released while Git and Composer run, so a slow project doesn't hold up other sites.
// Two requests that miss at the same time both scan, and the later entry stays. The entry is
// returned as a copy because the map may be cleared once the lock is gone.
ProjectScanEntry cached_project_scan(engine::Engine& engine, OverviewState& state, const sites::Site& site,
                                     const std::optional<php::PhpVersionChoice>& version) {
    {
        std::lock_guard lock(state.scans_lock);
        auto found = state.scans.find(site.name);
        // The age is cut to whole seconds before the comparison: if scan_fresh were 5 s, an entry
        // 5.9 s old would still be fresh.
        if (found != state.scans.end() &&
            std::chrono::duration_cast<std::chrono::seconds>(state.now() - found->second.taken) <= state.scan_fresh) {
            return found->second;
        }
    }
    auto entry = scan_project(engine, state, site, version, changes::git_program(engine));
    // Stamped after the scan, so the time the scan took doesn't use up its freshness.
    entry.taken = state.now();
    std::lock_guard lock(state.scans_lock);
    keep_bounded(state.scans, state.cache_limit);
    state.scans[site.name] = entry;
    return entry;
}

// With `probe`, a cached answer counts while it is fresh, and otherwise artisan runs. Without it,
// a cached answer is given however old it is, and with none cached nothing is reported. As in
// cached_project_scan, the lock isn't held during the run.
std::optional<SiteCheck> migrations(const engine::Engine& engine, OverviewState& state, const sites::Site& site,
                                    const std::optional<php::PhpVersionChoice>& version, bool probe) {
    {
        std::lock_guard lock(state.migrations_lock);
        auto found = state.migrations.find(site.folder);
        if (found != state.migrations.end()) {
            const auto age = std::chrono::duration_cast<std::chrono::seconds>(state.now() - found->second.taken);
            if (!probe || age <= state.scan_fresh) return found->second.check;
        }
    }
    // Without a version there is no PHP to run artisan with. Nothing is stored on this path, so a
    // later probe still gets to run.
    if (!probe || !version) return std::nullopt;
    std::optional<SiteCheck> check;
    if (auto ran = php::run_site_php_script(engine, site, "artisan", {"migrate:status"}, state.artisan_limit)) {
        check = migrations_check(pending_migrations(ran->out + ran->err));
    }
    std::lock_guard lock(state.migrations_lock);
    keep_bounded(state.migrations, state.cache_limit);
    // An empty check is stored as well, also after a run that failed, so a broken artisan isn't
    // started again on each load while the entry is fresh.
    state.migrations[site.folder] = {state.now(), check};
    return check;
}

// Reads the resident memory from Linux's /proc, where a line such as "VmRSS:   1024 kB" gives 1024
// * 1024 = 1,048,576 bytes. For a process that has ended the file can't be opened, the loop
// doesn't run and the result is empty.
std::optional<std::uint64_t> resident_bytes(std::uint32_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("VmRSS:")) continue;
        std::string_view rest(line);
        // Six is the length of "VmRSS:". The padding has to go too, because from_chars skips no
        // white space; it stops by itself at the space before "kB".
        rest.remove_prefix(6);
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        std::uint64_t kib = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
        if (ec != std::errc()) return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

// The memory of the running site processes, measured at most once per `memory_fresh`.
std::unordered_map<std::uint32_t, std::uint64_t> memory_snapshot(
    OverviewState& state, const std::vector<supervisor::Supervisor::LiveProcess>& table) {
    // Held during the reads too, unlike the locks of the other caches: requests that arrive
    // together wait for one measurement and share it.
    std::lock_guard lock(state.memory_lock);
    const auto now = state.now();
    if (state.memory &&
        std::chrono::duration_cast<std::chrono::seconds>(now - state.memory->taken) <= state.memory_fresh) {
        return state.memory->bytes;
    }
    ProcessMemorySnapshot snapshot{now, {}};
    for (const auto& process : table) {
        // Takes the processes of all sites, not just the one asked for, so one snapshot serves
        // every overview. Those without a pid or a readable size are left out.
        if (!process.pid || !process.key.starts_with("proc:")) continue;
        if (auto bytes = resident_bytes(*process.pid)) snapshot.bytes[*process.pid] = *bytes;
    }
    state.memory = snapshot;
    return snapshot.bytes;
}

// Gives one row per process in the site's settings, in that order, running or not. A process that
// isn't running has just its id.
std::vector<OverviewProcess> site_processes(const engine::Engine& engine, OverviewState& state, const sites::Site& site) {
    std::vector<OverviewProcess> out;
    const auto table = supervisor_of(engine) ? supervisor_of(engine)->list_processes()
                                         : std::vector<supervisor::Supervisor::LiveProcess>{};
    // Keys read proc:{site}:{id}. The closing colon keeps "blog" from matching the processes of
    // "blog2".
    const auto prefix = "proc:" + site.name + ":";
    const bool any_of_site = std::ranges::any_of(table, [&](const auto& p) { return p.key.starts_with(prefix); });
    // Memory is measured only when the supervisor lists a process of this site.
    const auto memory = any_of_site ? memory_snapshot(state, table) : std::unordered_map<std::uint32_t, std::uint64_t>{};
    for (const auto& process : site.settings->processes) {
        OverviewProcess row{process.id, {}, {}};
        auto live = std::ranges::find(table, prefix + process.id, &supervisor::Supervisor::LiveProcess::key);
        if (live != table.end() && live->status.kind == supervisor::ProcessStatus::Kind::running) {
            row.uptime_s = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(live->elapsed).count());
            if (live->pid) {
                // A process started after the snapshot was taken isn't in it, so its row has an
                // uptime but no memory until the next measurement.
                if (auto bytes = memory.find(*live->pid); bytes != memory.end()) row.memory_bytes = bytes->second;
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

// composer.json's require.php against the version the site runs; an unreadable constraint asks nothing.
std::optional<SiteCheck> php_version_problem(const sites::Site& site, const php::PhpVersionChoice& choice) {
    const auto constraint = project::composer_php_require(site.folder);
    if (!constraint || project::php_constraint_matches(*constraint, choice.version) != project::ConstraintAnswer::no) {
        return std::nullopt;
    }
    return php_version_check(*constraint, choice.version, php::php_version_source_text(choice.source),
                             suggested_php_line(*constraint), site.domain);
}

// The extensions the project requires that the site's PHP line doesn't load; a check that can't
// run asks nothing.
std::optional<SiteCheck> extensions_problem(engine::Engine& engine, const sites::Site& site) {
    auto report = php::check_site_php_extensions(engine, site.name);
    if (!report || report->missing.empty()) return std::nullopt;
    return make_check("extensions", php::extension_gap_text(report->missing, report->php));
}

// The project's merge answers first, unless it names Wyvel's own setting as the source. Then the
// configuration decides: "pinned" when it sets a Node version, otherwise ".nvmrc" when the folder
// has a version file, and "default" when it has none.
std::optional<std::string> node_source(const config::Config& config, const sites::Site& site) {
    if (site.project) {
        if (auto source = project::setting_source_text(site.project->merge.node_source);
            source && site.project->merge.node_source != project::SettingSource::wyvel) {
            return std::string(*source);
        }
    }
    if (!sites::resolve_inside_folder(config, site.name).node_version) {
        return runtimes::node_version_file(site.folder) ? ".nvmrc" : "default";
    }
    return "pinned";
}

} // namespace

// Reads {domain}.expires, a text with a whole number of seconds. A missing or empty file, or one
// with other text, gives nothing, and the overview then shows no renewal time.
std::optional<std::int64_t> cert_expiry_secs(const fs::path& certs, std::string_view domain) {
    std::ifstream file(certs / (std::string(domain) + ".expires"));
    if (!file) return std::nullopt;
    // 64 bytes hold any 64-bit number with room for white space around it. A shorter file ends the
    // read early but still delivers its bytes, so gcount, not the stream's state, gives the
    // length.
    std::string text(64, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    auto trimmed = project::trim_white(text);
    // from_chars accepts a minus sign but no plus, so "+1700" has to lose its plus first.
    if (trimmed.starts_with('+')) trimmed.remove_prefix(1);
    std::int64_t seconds = 0;
    auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), seconds);
    // The number must fill the whole trimmed text: "1700" passes, while "1700x" stops before the
    // end and is refused.
    if (ec != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty()) return std::nullopt;
    return seconds;
}

// Without a traffic store the figures are those of an empty list, so callers get Stats in either
// case. Slow queries come from the monitor and are added only when the engine has one.
traffic::Stats site_traffic_stats(engine::Engine& engine, const std::string& site, std::uint64_t now_ms) {
    auto stats = traffic_of(engine) ? traffic::traffic_stats_for_site(*traffic_of(engine), site, now_ms)
                                : traffic::traffic_stats({}, now_ms);
    if (!monitor_of(engine)) return stats;
    traffic::add_slow_queries(stats, monitor::slow_queries_of_site(monitor_of(engine)->dumps, site), now_ms);
    // Shown as the monitor shows a trace's path: without the secrets of its query.
    if (stats.slowest)
        stats.slowest->path = monitor::mask_trace_path(monitor_of(engine)->secrets, stats.slowest->path);
    return stats;
}

// An unknown site is the one error; after that, a source that gives nothing costs a field or a
// check, not the whole overview. `probe` affects only the migrations check.
engine::EngineResult<SiteOverview> build_site_overview(engine::Engine& engine, const std::string& name, bool probe) {
    auto found = sites::site_by_name(engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    const sites::Site& site = *found;
    const auto config = engine::config_snapshot(engine);
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0));
    // An engine without an OverviewState gets one that lives for this call: the code below runs
    // the same way, but nothing is cached for the next request.
    OverviewState fallback;
    OverviewState& state = overview_of(engine) ? *overview_of(engine) : fallback;

    SiteOverview out;
    out.stats = site_traffic_stats(engine, site.name, now);

    std::optional<php::PhpVersionChoice> php_choice;
    // Much below depends on this choice: Composer's version, the PHP and Xdebug details, the PHP
    // checks and a new migrations run. It stays empty for sites PHP doesn't serve, and it must
    // come before the scan, which runs Composer with it.
    if (php_of(engine) && (sites::served_by_php(site.kind) || is_octane(site))) {
        php_choice = php::php_version_for_site(*php_of(engine), site, config.php_version);
    }
    const auto scan = cached_project_scan(engine, state, site, php_choice);
    out.git = scan.git;

    std::optional<SiteCheck> port_check;
    if (site.kind.variant == sites::KindVariant::Port) {
        const bool answers = port_answers(site.kind.port, state.port_limit);
        // Clients are notified only when port_state_changed reports a change, not on each load.
        // The check below is added whenever the port is silent, changed or not.
        if (port_state_changed(engine, site.kind.port, answers)) engine::emit_state_changed(engine);
        if (!answers) {
            port_check = make_check("port", fmt::format("Nothing answers on port {}. Start the app that serves {}, then reload.",
                                                        site.kind.port, site.domain));
        }
    }

    auto& info = out.project;
    const auto view = site_processes::build_site_view(engine, config, site);
    if (!view.server.empty()) info.served_by = view.server;
    const auto label = framework_label(site.kind);
    // These four labels tell how a site is served, not what it is built with, so `framework` stays
    // unset for them.
    if (label != "Port" && label != "Static" && label != "Unknown" && label != "Command") info.framework = label;
    if (php_choice) {
        info.php = php_choice->version;
        info.php_source = std::string(php::php_version_source_text(php_choice->source));
    }
    if (has_entry(site.folder / "package.json")) {
        if (auto node = runtimes::node_runtime_for_site(config, site)) {
            info.node = *node;
            info.node_source = node_source(config, site);
        }
    }
    info.framework_version = framework_version(site.folder, label);
    info.composer = scan.composer;
    if (site.settings->secure) {
        auto expires = cert_expiry_secs(data_dir_of(engine) / "certs", site.domain);
        // Keeps the multiplication by 1000 below within 64 bits; an expiry beyond the limit shows
        // no renewal time.
        if (expires && *expires >= 0 && *expires <= std::numeric_limits<std::int64_t>::max() / 1000) {
            // An expiry of 2,600,000 s gives 2,600,000,000 - 2,592,000,000 = 8,000,000 ms. One of
            // 2,000,000 s would come out negative and is left out.
            const auto renews = *expires * 1000 - static_cast<std::int64_t>(renewal_lead_ms);
            if (renews >= 0) info.cert_renews_ms = renews;
        }
    }
    info.xdebug = php_choice && std::ranges::find(config.xdebug->versions, php_choice->version) != config.xdebug->versions.end();

    const auto env_text = sites::read_site_env_file(site.folder);
    out.env_file = env_text.has_value();
    // A missing .env is parsed as an empty text, so the code below needs no case for it. env_text
    // is kept beside it because env_keys_check has to tell a missing file from an empty one.
    const auto env = sites::parse_env_text(env_text.value_or(""));
    const auto listed = services::list_services(config.services);
    const auto views = services::service_port_views(engine, config, listed);
    out.uses = env_service_rows(env, views);
    std::vector<std::uint16_t> mail_ports;
    for (const auto& service : views) {
        if (service.kind == "mail") mail_ports.insert(mail_ports.end(), service.ports.begin(), service.ports.end());
    }

    auto& checks = out.checks;
    // Takes the helpers' optionals as they come and drops the empty ones. The order of the calls
    // below is the order of the checks in the answer.
    auto add = [&checks](std::optional<SiteCheck> check) {
        if (check) checks.push_back(std::move(*check));
    };
    const bool laravel_like = label == "Laravel" || label == "Statamic";
    add(port_check);
    if (sites::served_from_folder(site.kind)) {
        if (auto refusal = proxy::check_no_links(site.folder, site.kind.docroot)) add(make_check("docroot", *refusal));
    }
    // artisan loads vendor/autoload.php first, so before Composer has installed the packages it
    // couldn't run and the check is skipped.
    if (laravel_like && is_file(site.folder / "vendor/autoload.php")) add(migrations(engine, state, site, php_choice, probe));
    if (php_choice) add(php_version_problem(site, *php_choice));
    // Narrower than the line above: a site that has a version only through is_octane gets no
    // extensions check.
    if (php_choice && sites::served_by_php(site.kind)) add(extensions_problem(engine, site));
    if (laravel_like) {
        add(app_url_check(env, engine::site_url(engine, site.settings->secure, site.domain)));
        add(storage_link_check(site.folder));
        add(mail_inbox_check(env, mail_ports, site.name, site.domain));
    }
    if (auto example = sites::read_site_file(site.folder, ".env.example", sites::env_file_limit)) {
        add(env_keys_check(env_text ? std::optional<std::string_view>(*env_text) : std::nullopt, *example));
    }
    // ca_pem is read through ca_of, so the test for a CA has to come before the trust question.
    if (site.settings->secure && ca_of(engine) && !ca::ca_is_trusted(data_dir_of(engine) / "ca", ca_of(engine)->ca_pem)) {
        add(make_check("cert", fmt::format("Browsers won't trust {} until Quenlo's certificate is trusted. Finish "
                                           "Quenlo's setup to trust it.",
                                           site.domain)));
    }
    if (site.project) {
        const auto& merge = site.project->merge;
        // The stored trust is compared with the folder only when the merge says the files changed;
        // in other states the reason is `none`.
        const auto change = merge.trust == project::TrustState::changed
                                ? folder_trust_change(data_dir_of(engine), site.folder)
                                : TrustChange::none;
        add(project_trust_check(merge, change));
        // A version that differs matters only for a runtime the site uses. Node counts when the
        // site sets its own version or is a Node app.
        const bool shows_php = sites::served_by_php(site.kind) || is_octane(site);
        const bool shows_node = site.settings->node_version.has_value() || runtimes::is_node_app(site);
        for (auto& check : project_differs_checks(merge, shows_php, shows_node)) checks.push_back(std::move(check));
        add(project_services_check(merge, services::configured_services(listed)));
        add(project_problems_check(merge.problems));
    }
    // The answer comes from the cached scan, so the check can remain for a while after the file is
    // untracked, until the entry is older than scan_fresh.
    if (scan.local_file_tracked) {
        add(make_check("projectLocalTracked",
                       "Git tracks wyvel.local.toml, which holds your own settings. Run git rm --cached "
                       "wyvel.local.toml and add it to .gitignore, so it stays out of commits."));
    }

    out.processes = site_processes(engine, state, site);
    return out;
}

// Members come out in the order they are written here. Unset values such as "git", "uptimeS" and
// "memoryBytes" are left out instead of being null.
nlohmann::ordered_json site_summary(const SiteOverview& overview) {
    nlohmann::ordered_json out;
    out["stats"] = traffic::stats_json(overview.stats);
    if (overview.git) out["git"] = {{"branch", overview.git->branch}, {"changed", overview.git->changed}};
    out["project"] = sites::project_info_json(overview.project);
    // Created as an array because a default JSON value is null, and an empty list has to come out
    // as []. The same holds for the checks and processes.
    auto uses = nlohmann::ordered_json::array();
    for (const auto& use : overview.uses) uses.push_back(use_json(use));
    out["uses"] = std::move(uses);
    out["envFile"] = overview.env_file;
    auto checks = nlohmann::ordered_json::array();
    for (const auto& check : overview.checks) checks.push_back(check_json(check));
    out["checks"] = std::move(checks);
    auto processes = nlohmann::ordered_json::array();
    for (const auto& process : overview.processes) {
        nlohmann::ordered_json row{{"id", process.id}};
        if (process.uptime_s) row["uptimeS"] = *process.uptime_s;
        if (process.memory_bytes) row["memoryBytes"] = *process.memory_bytes;
        processes.push_back(std::move(row));
    }
    out["processes"] = std::move(processes);
    return out;
}

} // namespace wyvel::overview
