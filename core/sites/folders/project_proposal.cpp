#include "core/sites/folders/project_proposal.hpp"

#include "core/base/text/hidden_chars.hpp"
#include "core/config/env_names.hpp"
#include "core/config/site_settings.hpp"
#include "core/project/command_secrets.hpp"
#include "core/project/host_names.hpp"
#include "core/project/file/project_file_toml.hpp"
#include "core/project/text_helpers.hpp"
#include "core/sites/site.hpp"

#include <algorithm>
#include <array>
#include <variant>

namespace wyvel::sites {

namespace {

using project::SettingSource;

bool from_project_file(SettingSource source) {
    return source == SettingSource::committed || source == SettingSource::local;
}

SettingSource source_in(const std::map<std::string, SettingSource>& sources, const std::string& key) {
    auto it = sources.find(key);
    return it == sources.end() ? SettingSource::none : it->second;
}

// Characters that would make the file unreadable or hide what it says.
bool has_hidden_or_control(std::string_view text, bool tab_allowed) {
    std::size_t pos = 0;
    while (auto code = project::decode_next(text, pos)) {
        if (tab_allowed && *code == U'\t') continue;
        if (is_hidden_char(*code) || project::is_control_char(*code)) return true;
    }
    return false;
}

// The site's value where the setting is its own, the file's where a project file decides.
template <class T>
std::optional<T> pick(SettingSource source, std::optional<T> candidate, std::optional<T> base) {
    switch (source) {
    case SettingSource::committed:
    case SettingSource::local: return base;
    case SettingSource::wyvel: return candidate;
    case SettingSource::none: return candidate ? candidate : base;
    }
    return base;
}

std::string top_level_domain(const Site& site) {
    const std::string prefix = site.name + ".";
    if (site.domain.starts_with(prefix) && site.domain.size() > prefix.size()) return site.domain.substr(prefix.size());
    return "test";
}

project::ProjectSettings committed_base(const Site& site) {
    auto read = project::read_project_file_text(site.folder / "wyvel.toml", project::FileName::committed);
    const auto* table = std::get_if<toml::table>(&read);
    if (!table) return {};
    std::vector<project::ProjectProblem> problems;
    project::ProblemContext context{.tld = top_level_domain(site), .file = project::FileName::committed,
                                    .problems = &problems};
    return project::project_file_problems(*table, context);
}

} // namespace

ProjectFileProposal propose_project_file(const Site& site) {
    static const project::ProjectMerge no_merge;
    const auto& merge = site.project ? site.project->merge : no_merge;
    const auto& own = *site.settings;
    ProjectFileProposal out;
    auto base = committed_base(site);
    auto& settings = out.settings;
    settings = base;

    constexpr std::array<std::string_view, 6> php_lines = {"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"};
    const bool php_served = site.kind.variant == KindVariant::Php ||
                            (site.kind.variant == KindVariant::Command && site.kind.framework == "Laravel Octane");
    std::optional<std::string> php;
    if (php_served && own.runtime_version && std::ranges::find(php_lines, *own.runtime_version) != php_lines.end())
        php = own.runtime_version;
    settings.php = pick(merge.php_source, php, base.php);

    std::optional<std::string> node;
    if (own.node_version) node = project::version_major_text(*own.node_version);
    settings.node = pick(merge.node_source, node, base.node);

    std::optional<std::string> docroot;
    if (own.docroot)
        if (auto inside = project::docroot_inside_site(*own.docroot); inside && !inside->empty()) docroot = *inside;
    settings.docroot = pick(merge.docroot_source, docroot, base.docroot);
    if (settings.docroot && has_hidden_or_control(*settings.docroot, false)) {
        settings.docroot.reset();
        out.hidden_keys.push_back("docroot");
    }

    // Never false in the file: off is the default.
    switch (merge.secure_source) {
    case SettingSource::committed:
    case SettingSource::local: break;
    case SettingSource::wyvel: settings.secure = own.secure ? std::optional<bool>(true) : std::nullopt; break;
    case SettingSource::none:
        if (own.secure) settings.secure = true;
        else if (own.secure_chosen) settings.secure.reset();
        break;
    }

    settings.aliases.clear();
    for (const auto& alias : own.aliases) {
        if (from_project_file(source_in(merge.alias_sources, alias))) continue;
        if (has_hidden_or_control(alias, false)) {
            out.hidden_keys.push_back("aliases." + alias);
            continue;
        }
        if (std::ranges::find(settings.aliases, alias) == settings.aliases.end()) settings.aliases.push_back(alias);
    }
    for (const auto& alias : base.aliases)
        if (std::ranges::find(settings.aliases, alias) == settings.aliases.end()) settings.aliases.push_back(alias);

    for (const auto& process : own.processes) {
        if (from_project_file(source_in(merge.process_sources, process.id))) continue;
        project::ProcessDefinition definition;
        if (process.name != process.id) definition.name = process.name;
        definition.command = process.command;
        definition.once = process.once;
        definition.keep_running = process.keep_running && !process.once;
        definition.start_on_visit = process.start_on_visit && !process.keep_running && !process.once;
        settings.processes[process.id] = std::move(definition);
    }
    for (auto it = settings.processes.begin(); it != settings.processes.end();) {
        const auto& [name, definition] = *it;
        bool hidden = has_hidden_or_control(definition.command, true) || has_hidden_or_control(name, true) ||
                      (definition.name && has_hidden_or_control(*definition.name, true));
        if (hidden) out.hidden_keys.push_back("processes." + name);
        else if (project::command_shows_secret(definition.command)) out.secret_commands.push_back(name);
        else if (definition.name && project::command_shows_secret(*definition.name)) out.secret_names.push_back(name);
        else {
            ++it;
            continue;
        }
        it = settings.processes.erase(it);
    }

    for (const auto& [name, value] : own.env) {
        if (config::check_env_var_name(name)) continue;
        if (from_project_file(source_in(merge.env_sources, name))) continue;
        settings.env[name] = value;
    }
    for (auto it = settings.env.begin(); it != settings.env.end();) {
        const auto& [name, value] = *it;
        if (has_hidden_or_control(name, false) || has_hidden_or_control(value, true)) out.hidden_keys.push_back("env." + name);
        else if (project::check_project_env_name(name)) out.refused_env.push_back(name);
        else if (config::looks_like_secret(name, value).verdict != config::SecretVerdict::not_secret)
            out.secret_env.push_back(name);
        else {
            ++it;
            continue;
        }
        it = settings.env.erase(it);
    }
    return out;
}

} // namespace wyvel::sites
