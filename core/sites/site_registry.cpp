#include "core/sites/site_registry.hpp"

#include "core/base/log.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/config/trust_file.hpp"
#include "core/api/event.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/platform/files.hpp"
#include "core/sites/folders/folder_facts.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_table.hpp"
#include "core/sites/sites_of.hpp"
#include "core/supervisor/supervisor.hpp"

#include <boost/asio/strand.hpp>

#include <algorithm>

namespace wyvel::sites {
namespace {

constexpr std::string_view log_target = "wyvel::sites";
constexpr std::string_view hosts_file_name = "wyvel-hosts.php";

bool plain_host(std::string_view host) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// What follows "{name}." in the domain; "test" when the domain is shaped otherwise.
std::string_view tld_of(const Site& site) {
    std::string_view domain = site.domain;
    if (domain.size() > site.name.size() && domain.starts_with(site.name) && domain[site.name.size()] == '.') {
        return domain.substr(site.name.size() + 1);
    }
    return "test";
}

void write_hosts_file(const std::filesystem::path& folder, const std::string& text) {
    const auto path = folder / hosts_file_name;
    // Made again from the site table at every start. Each writer has a temporary name of its own,
    // so overlapping refreshes can't mix their bytes.
    if (auto written = platform::write_generated_file(path, text); !written) {
        log::warn(log_target, "couldn't write wyvel-hosts.php", {{"error", written.error().message()}});
    }
}

bool counts_as_live(const supervisor::ProcessStatus& status) {
    using Kind = supervisor::ProcessStatus::Kind;
    return status.kind == Kind::starting || status.kind == Kind::running || status.kind == Kind::restarting;
}

std::vector<std::string> orphaned_keys(const supervisor::Supervisor& supervisor, const std::vector<Site>& sites) {
    std::vector<std::string> keys;
    for (const auto& [key, status] : supervisor.process_names()) {
        if (counts_as_live(status) && process_has_no_site(key, sites)) keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Works the list out again and re-checks each key just before its stop: a newer table may have
// given the process back to a site meanwhile.
asio::awaitable<void> stop_orphaned_processes(std::shared_ptr<supervisor::Supervisor> supervisor,
                                              std::function<SitesSnapshot()> current,
                                              Broadcast<api::Event> events) {
    bool stopped = false;
    for (const auto& key : orphaned_keys(*supervisor, *current())) {
        if (!process_has_no_site(key, *current())) continue;
        log::info(log_target, "stopping a process its site no longer has", {{"key", key}});
        co_await supervisor::stop_named_process(supervisor, key);
        stopped = true;
    }
    if (stopped) events.send(api::StateEvent{});
}

} // namespace

SiteRegistry::SiteRegistry() : folder_facts(std::make_shared<FolderFactsCache>()), table_(std::make_shared<Table>()) {
    table_->list = std::make_shared<const std::vector<Site>>();
}

SitesSnapshot SiteRegistry::snapshot() const {
    std::shared_lock lock(table_->lock);
    return table_->list;
}

std::function<SitesSnapshot()> SiteRegistry::reader() const {
    return [table = table_] {
        std::shared_lock lock(table->lock);
        return table->list;
    };
}

std::uint64_t SiteRegistry::begin_build() {
    std::lock_guard lock(publish_lock_);
    return ++begun_;
}

bool SiteRegistry::publish(std::uint64_t generation, SitesSnapshot table, const std::function<void()>& before_swap) {
    std::lock_guard lock(publish_lock_);
    if (generation < published_) return false;
    if (before_swap) before_swap();
    {
        std::unique_lock swap(table_->lock);
        table_->list = std::move(table);
    }
    published_ = generation;
    return true;
}

std::shared_ptr<SiteRegistry> make_registry() { return std::make_shared<SiteRegistry>(); }

SitesSnapshot sites_snapshot(const engine::Engine& engine) { return sites_of(engine)->snapshot(); }

bool site_exists(const engine::Engine& engine, std::string_view name) {
    const auto sites = sites_snapshot(engine);
    return std::any_of(sites->begin(), sites->end(), [name](const Site& s) { return s.name == name; });
}

std::vector<std::string> site_names(const std::vector<Site>& sites) {
    std::vector<std::string> names;
    names.reserve(sites.size());
    for (const auto& s : sites) names.push_back(s.name);
    return names;
}

std::filesystem::path generated_php_folder(const std::filesystem::path& data_dir) {
    return data_dir / "generated" / "php";
}

std::string hosts_file_text(const std::vector<Site>& sites) {
    std::string text = "<?php\n// Generated by Quenlo: the hosts it serves.\nreturn [\n";
    auto add = [&text](std::string_view host) {
        if (!plain_host(host)) return;
        text += "    '";
        text += host;
        text += "',\n";
    };
    for (const auto& site : sites) {
        add(site.domain);
        const auto tld = tld_of(site);
        for (const auto& alias : site.settings->aliases) add(alias + "." + std::string(tld));
    }
    text += "];\n";
    return text;
}

asio::awaitable<void> stop_processes_no_site_has(std::shared_ptr<engine::Engine> engine) {
    if (!supervisor_of(*engine)) co_return;
    co_await stop_orphaned_processes(supervisor_of(*engine), sites_of(*engine)->reader(),
                                     *events_of(*engine));
}

bool process_has_no_site(std::string_view key, const std::vector<Site>& sites) {
    constexpr std::string_view prefix = "proc:";
    if (!key.starts_with(prefix) || key.size() <= prefix.size()) return false;
    const auto rest = key.substr(prefix.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    const auto site_part = rest.substr(0, colon);
    const auto process_part = rest.substr(colon + 1);
    for (const auto& site : sites) {
        if (site.name != site_part) continue;
        const auto& processes = site.settings->processes;
        if (std::any_of(processes.begin(), processes.end(),
                        [&](const config::ProcessDef& p) { return p.id == process_part; })) {
            return false;
        }
    }
    return true;
}

void refresh_sites(engine::Engine& engine) {
    // Taken before the settings are read: a table built from older settings never replaces a
    // newer one.
    const auto generation = sites_of(engine)->begin_build();
    const auto config = engine::config_snapshot(engine);
    const auto trust = config::read_trust_file(data_dir_of(engine));
    // The Reverb service's site joins here once the services list exists.
    const SitesSnapshot table = std::make_shared<const std::vector<Site>>(build_site_table(config, trust));

    const auto folder = generated_php_folder(data_dir_of(engine));
    const bool published = sites_of(engine)->publish(
        generation, table, [&folder, &table] { write_hosts_file(folder, hosts_file_text(*table)); });

    // A table that lost to a newer one leaves the orphan check to that newer refresh.
    if (published && supervisor_of(engine) && !orphaned_keys(*supervisor_of(engine), *table).empty()) {
        auto supervisor = supervisor_of(engine);
        sites_of(engine)->tasks.spawn(
            supervisor->executor(),
            stop_orphaned_processes(supervisor, sites_of(engine)->reader(), *events_of(engine)));
    }
    engine::emit_state_changed(engine);
}

} // namespace wyvel::sites
