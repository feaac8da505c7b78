#include "core/sites/site_view.hpp"

#include "core/codec/json_codec.hpp"
#include "core/config/bounded_file.hpp"
#include "core/config/site_settings.hpp"
#include "core/sites/folders/folder_facts.hpp"
#include "core/sites/folders/suggestions.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

namespace wyvel::sites {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

template <class T, class F, class... Args>
T ask(const F& lookup, T fallback, Args&&... args) {
    if (!lookup) return fallback;
    return lookup(std::forward<Args>(args)...);
}

std::string python_version(const Site& site, const FolderFacts& facts, const ViewLookups& lookups) {
    if (site.settings->runtime_version) return *site.settings->runtime_version;
    if (facts.python_version) return *facts.python_version;
    return lookups.python_default.value_or("project");
}

RuntimeRef node_runtime(const ViewLookups& lookups) {
    return {"Node", ask(lookups.node_version, std::optional<std::string>()).value_or("system")};
}

// Run state by the supervisor's status of the site's log source.
void apply_status(SiteView& view, const supervisor::ProcessStatus& status, bool php) {
    using Kind = supervisor::ProcessStatus::Kind;
    using State = supervisor::ProcessState;
    switch (status.kind) {
    case Kind::stopped: view.state = php ? State::running : State::stopped; break;  // PHP starts on the first request
    case Kind::starting: view.state = State::starting; break;
    case Kind::running: view.state = State::running; break;
    case Kind::restarting:
        view.state = State::starting;
        view.error = status.message;
        break;
    case Kind::failed:
        view.state = State::failed;
        view.error = status.message;
        break;
    case Kind::exited: view.state = State::stopped; break;
    }
}

std::optional<supervisor::SettingSource> source_of(project::SettingSource source) {
    switch (source) {
    case project::SettingSource::wyvel: return supervisor::SettingSource::wyvel;
    case project::SettingSource::committed: return supervisor::SettingSource::committed;
    case project::SettingSource::local: return supervisor::SettingSource::local;
    case project::SettingSource::none: return std::nullopt;
    }
    return std::nullopt;
}

// A key nothing sets has no place on the wire.
std::map<std::string, supervisor::SettingSource> sources_of(const std::map<std::string, project::SettingSource>& sources) {
    std::map<std::string, supervisor::SettingSource> out;
    for (const auto& [key, source] : sources)
        if (auto known = source_of(source)) out.emplace(key, *known);
    return out;
}

void add_optional(Json& out, const char* member, const std::optional<std::string>& value) {
    if (value) out[member] = *value;
}

} // namespace

std::optional<std::string> log_source(const Site& site, const std::string& php_version) {
    switch (site.kind.variant) {
    case KindVariant::Php: return fmt::format("php:{}", php_version);
    case KindVariant::Python:
    case KindVariant::Command: return fmt::format("site:{}", site.name);
    case KindVariant::Static:
    case KindVariant::Port:
    case KindVariant::Undetected: return std::nullopt;
    }
    return std::nullopt;
}

ProjectDifference project_difference_of(const project::ProjectOverride& difference) {
    return {.key = difference.key,
            .wyvel = difference.site_value,
            .file = difference.project_value,
            .file_name = difference.from_local_file ? project::FileName::local : project::FileName::committed};
}

ProjectView project_view_of(const SiteProject& project) {
    const auto& merge = project.merge;
    ProjectView view;
    view.committed = merge.has_committed_file;
    view.local = merge.has_local_file;
    view.trust = merge.trust;
    view.fingerprint = project.digest;
    for (const auto& [id, declared] : merge.processes) {
        // The site's own process of that id runs instead, whether or not its command differs.
        const auto source = merge.process_sources.find(id);
        const bool overridden =
            source != merge.process_sources.end() && source->second == project::SettingSource::wyvel;
        view.processes.push_back({.id = id,
                                  .name = declared.name.value_or(id),
                                  .command = declared.command,
                                  .keep_running = declared.keep_running && !declared.once,
                                  .once = declared.once,
                                  .start_on_visit = declared.start_on_visit,
                                  .overridden = overridden});
    }
    for (const auto& [name, ask] : merge.services) view.services.push_back(name);
    view.sources = {.php = source_of(merge.php_source),
                    .node = source_of(merge.node_source),
                    .docroot = source_of(merge.docroot_source),
                    .secure = source_of(merge.secure_source),
                    .aliases = sources_of(merge.alias_sources),
                    .env = sources_of(merge.env_sources),
                    .processes = sources_of(merge.process_sources),
                    .services = sources_of(merge.service_sources)};
    view.env = merge.env;
    for (const auto& d : merge.overrides) view.differs.push_back(project_difference_of(d));
    view.problems = merge.problems;
    return view;
}

std::string site_server_label(const Site& site) {
    const SiteKind& kind = site.kind;
    switch (kind.variant) {
    case KindVariant::Php: return "php-cgi";
    case KindVariant::Python: return "granian";
    case KindVariant::Static: return kind.docroot == "." ? std::string("folder") : kind.docroot + "/";
    case KindVariant::Command:
        if (kind.framework == "Laravel Octane") return fmt::format("octane ({})", site.settings->octane.value_or(""));
        return kind.command;
    case KindVariant::Port: return fmt::format("port {}", kind.port);
    case KindVariant::Undetected: break;
    }
    return "nothing detected";
}

SiteView site_view_of(const Site& site, const ViewLookups& lookups) {
    const auto& settings = *site.settings;
    const SiteKind& kind = site.kind;
    SiteView view;
    view.id = site.name;
    view.domain = site.domain;
    view.path = site.folder.string();
    view.display_path = view.path;
    view.kind = std::string(kind_text(kind.variant));
    view.secure = settings.secure;
    view.source = std::string(origin_text(site.origin));
    view.workspace = site.workspace;
    const auto facts = lookups.folder_facts ? lookups.folder_facts()
                                            : std::make_shared<const FolderFacts>(read_folder_facts(site.folder));
    const bool has_package = facts->has_package;
    const bool octane = kind.variant == KindVariant::Command && kind.framework == "Laravel Octane";

    // Asked once: it may read composer.json.
    std::optional<std::string> php;
    if (kind.variant == KindVariant::Php || octane) php = ask(lookups.php_version, std::string());

    view.server = site_server_label(site);
    switch (kind.variant) {
    case KindVariant::Php:
        view.framework = kind.framework;
        view.runtime = RuntimeRef{"PHP", *php};
        view.served_folder = kind.docroot;
        break;
    case KindVariant::Python:
        view.framework = kind.framework;
        view.runtime = RuntimeRef{"Python", python_version(site, *facts, lookups)};
        break;
    case KindVariant::Static:
        view.framework = kind.framework;
        view.served_folder = kind.docroot;
        break;
    case KindVariant::Command:
        view.framework = kind.framework;
        if (kind.framework == "Rails" || kind.framework == "Rack") {
            view.runtime = RuntimeRef{"Ruby", ask(lookups.ruby_version, std::optional<std::string>()).value_or("")};
        } else if (octane) {
            view.runtime = RuntimeRef{"PHP", *php};
        } else if (auto extra = ask(lookups.extra_runtime, std::optional<RuntimeRef>())) {
            view.runtime = std::move(*extra);
        } else if (kind.framework == "Go") {
            view.runtime = RuntimeRef{"Go", ask(lookups.go_version, std::optional<std::string>()).value_or("project")};
        } else if (has_package) {
            view.runtime = node_runtime(lookups);
        }
        break;
    case KindVariant::Port:
        view.framework = "Port";
        break;
    case KindVariant::Undetected:
        view.framework = "Unknown";
        break;
    }
    if (view.served_folder)
        for (char& c : *view.served_folder)
            if (c == '\\') c = '/';

    bool own_node = kind.variant == KindVariant::Php || kind.variant == KindVariant::Python ||
                    kind.variant == KindVariant::Static || kind.variant == KindVariant::Undetected;
    if (own_node && has_package) view.node = node_runtime(lookups);

    const auto source = log_source(site, php.value_or(""));
    if (settings.stopped) {
        view.state = supervisor::ProcessState::stopped;
    } else if (!source) {
        view.state = kind.variant == KindVariant::Undetected ? supervisor::ProcessState::stopped
                                                              : supervisor::ProcessState::running;
        if (kind.variant == KindVariant::Port && !ask(lookups.port_answers, true, kind.port)) {
            view.state = supervisor::ProcessState::stopped;
            view.error = fmt::format("Nothing answers on port {}", kind.port);
        }
    } else {
        apply_status(view, ask(lookups.status, supervisor::ProcessStatus::stopped(), *source),
                     kind.variant == KindVariant::Php);
    }
    if (source) view.recent_log = ask(lookups.recent_log, std::vector<std::string>(), *source);
    view.share = ask(lookups.share, std::optional<ShareView>());
    view.processes = ask(lookups.processes, std::vector<supervisor::ProcessView>());
    view.suggestions =
        site_suggestions(settings.processes, facts->processes, facts->steps);

    view.env = settings.env;
    std::string tld = "test";
    if (site.domain.size() > site.name.size() + 1 && site.domain.starts_with(site.name + "."))
        tld = site.domain.substr(site.name.size() + 1);
    view.aliases.push_back(site.domain);
    for (const auto& alias : settings.aliases) view.aliases.push_back(alias + "." + tld);
    if (kind.variant != KindVariant::Port) view.octane = settings.octane;
    const bool laravel = kind.framework == "Laravel" && kind.variant != KindVariant::Port &&
                         kind.variant != KindVariant::Undetected;
    if ((laravel || octane) && facts->octane_in_composer)
        view.octane_servers.assign(octane_servers.begin(), octane_servers.end());
    view.browser_capture = !settings.no_browser_capture;
    view.otel_to_wyvel = settings.otel_to_wyvel;
    view.agent = !settings.no_agent;
    view.ide_breakpoints = !settings.no_ide_breakpoints;
    if (kind.variant == KindVariant::Php && !settings.no_ide_breakpoints)
        view.breakpoints = ask(lookups.breakpoints, std::optional<std::uint32_t>(), *php);
    view.docroot = settings.docroot;
    view.proxy_to = settings.proxy_to;
    if (site.project) view.project = project_view_of(*site.project);
    return view;
}

Json project_info_json(const ProjectInfo& info) {
    Json out = Json::object();
    add_optional(out, "framework", info.framework);
    add_optional(out, "frameworkVersion", info.framework_version);
    add_optional(out, "php", info.php);
    add_optional(out, "phpSource", info.php_source);
    add_optional(out, "servedBy", info.served_by);
    add_optional(out, "node", info.node);
    add_optional(out, "nodeSource", info.node_source);
    add_optional(out, "composer", info.composer);
    if (info.cert_renews_ms) out["certRenewsMs"] = *info.cert_renews_ms;
    out["xdebug"] = info.xdebug;
    return out;
}

} // namespace wyvel::sites
