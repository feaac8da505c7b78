#include "core/overview/project_init.hpp"

#include "core/base/utf8.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/overview/env_services.hpp"
#include "core/changes/git_run.hpp"
#include "core/changes/operations.hpp"
#include "core/platform/files.hpp"
#include "core/project/file/plain_file.hpp"
#include "core/project/file/project_file_write.hpp"
#include "core/project/text_helpers.hpp"
#include "core/running/command.hpp"
#include "core/runtimes/php/installs/php_install.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/services/service_list.hpp"
#include "core/services/running/service_port_views.hpp"
#include "core/sites/folders/env_file.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/folders/project_proposal.hpp"
#include "core/sites/site.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <variant>

namespace wyvel::overview {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view local_file = "wyvel.local.toml";
constexpr std::size_t gitignore_limit = 1024 * 1024;
constexpr std::size_t env_limit = 1024 * 1024;

bool regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool ascii_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The services the site's .env points at, as the project file names them: by kind, with the
// configured service's short version. The mail catcher is Quenlo's own, so it is left out.
void add_env_services(const engine::Engine& engine, const config::Config& config, const fs::path& folder,
                      project::ProjectSettings& settings) {
    // Absent, refused or unreadable all read as empty: then no service is added.
    const auto read = project::check_plain_file(folder / ".env", env_limit);
    const auto* bytes = std::get_if<std::string>(&read);
    const std::string text = bytes ? utf8_lossy(*bytes) : std::string();
    const auto listed = services::list_services(config.services);
    const auto views = services::service_port_views(engine, config, listed);
    for (const auto& row : env_service_rows(sites::parse_env_text(text), views)) {
        if (!row.service_id) continue;
        auto service = std::ranges::find(listed, *row.service_id, &services::Service::id);
        if (service == listed.end() || service->kind() == services::ServiceKind::mail) continue;
        const std::string key(services::kind_id(service->kind()));
        if (settings.services.contains(key)) continue;
        settings.services[key] = project::ServiceAsk{project::short_service_version(key, service->version), {}};
    }
}

// Adds wyvel.local.toml to .gitignore when git doesn't ignore it yet; the note it gives, if any.
std::optional<std::string> keep_local_file_out_of_git(const fs::path& git, const fs::path& folder,
                                                      std::chrono::milliseconds limit) {
    auto tool = changes::git_tool(git);
    tool.limit = limit;
    auto command = changes::git_command(tool, folder);
    for (const char* arg : {"check-ignore", "--quiet", "--no-index", "--"}) command.args.emplace_back(arg);
    command.args.emplace_back(local_file);
    auto checked = running::run_command_with_timeout(std::move(command), limit, 64 * 1024);
    // 1 means "not ignored"; anything else (ignored, no repository) leaves the file alone.
    if (!checked || checked->status != 1) return std::nullopt;

    const fs::path path = folder / ".gitignore";
    auto problem = [](std::string reason) {
        return fmt::format("Add {} to .gitignore so your own changes stay out of Git: {}.", local_file, reason);
    };
    auto read = project::check_plain_file(path, gitignore_limit);
    std::string text;
    if (auto* bytes = std::get_if<std::string>(&read)) text = std::move(*bytes);
    else if (auto* refused = std::get_if<project::RefusedFile>(&read))
        return problem(fmt::format("Quenlo didn't change it because {}", refused->reason));
    else if (auto* error = std::get_if<Error>(&read))
        return problem(fmt::format("Quenlo couldn't read it ({})", error->message()));

    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    text += fmt::format("{}\n", local_file);
    if (auto written = platform::write_atomically(path, text, project::project_file_mode); !written)
        return problem(fmt::format("Quenlo couldn't write it ({})", written.error().message()));
    return fmt::format("Added {} to {}, so your own changes stay out of Git.", local_file, path.string());
}

void add_list_note(std::vector<std::string>& notes, const std::vector<std::string>& names, std::string_view one,
                   std::string_view several) {
    if (names.empty()) return;
    notes.push_back(fmt::format(fmt::runtime(names.size() == 1 ? one : several), project::join_english_list(names)));
}

} // namespace

engine::EngineResult<ProjectInitOutcome> init_project_file(engine::Engine& engine, const std::string& name,
                                                           bool overwrite, std::chrono::milliseconds git_limit) {
    auto found = sites::site_by_name(engine, name);
    if (!found) return std::unexpected(found.error());
    const sites::Site& site = *found;
    if (site.origin == sites::SiteOrigin::Service)
        return std::unexpected(engine::EngineError::invalid(fmt::format(
            "{} is Quenlo's address for a service, so it has no folder for {}.", site.domain, "wyvel.toml")));

    auto proposal = sites::propose_project_file(site);
    auto& settings = proposal.settings;
    const auto config = engine::config_snapshot(engine);
    const auto php_source = site.project ? site.project->merge.php_source : project::SettingSource::none;
    const auto node_source = site.project ? site.project->merge.node_source : project::SettingSource::none;

    // Pin the lines the site really runs, unless the developer's own file chose them.
    const bool php_served = site.kind.variant == sites::KindVariant::Php ||
                            (site.kind.variant == sites::KindVariant::Command && site.kind.framework == "Laravel Octane");
    if (!settings.php && php_served && php_source != project::SettingSource::local && php_of(engine)) {
        constexpr std::array<std::string_view, 6> lines = {"8.0", "8.1", "8.2", "8.3", "8.4", "8.5"};
        auto version = runtimes::php::php_version_for_site(*php_of(engine), site, config.php_version).version;
        if (std::ranges::find(lines, version) != lines.end()) settings.php = version;
    }
    if (!settings.node && regular_file(site.folder / "package.json") && node_source != project::SettingSource::local) {
        auto version = runtimes::node_runtime_for_site(config, site);
        if (version && ascii_digits(*version)) settings.node = *version;
    }

    add_env_services(engine, config, site.folder, settings);

    auto written = project::write_project_file(site.folder, settings, overwrite);
    if (!written) return std::unexpected(project::project_engine_error(written.error()));

    std::vector<std::string> notes = {fmt::format("Wrote {}", written->string())};
    if (settings.php && php_of(engine)) {
        if (auto unavailable = runtimes::php::php_line_unavailable(*php_of(engine), *settings.php))
            notes.push_back(fmt::format("The site can't run on PHP {} yet. {}", *settings.php, *unavailable));
    }
    if (auto git = changes::git_program(engine))
        if (auto note = keep_local_file_out_of_git(*git, site.folder, git_limit)) notes.push_back(std::move(*note));
    add_list_note(notes, proposal.refused_env, "Left out {}: a project file can't set it.",
                  "Left out {}: a project file can't set them.");
    add_list_note(notes, proposal.secret_commands,
                  "Left out process {}: its command looks like it has a secret in it. Keep secrets in .env.",
                  "Left out processes {}: their commands look like they have secrets in them. Keep secrets in .env.");
    add_list_note(notes, proposal.secret_names,
                  "Left out process {}: its name looks like it has a secret in it. Keep secrets in .env.",
                  "Left out processes {}: their names look like they have secrets in them. Keep secrets in .env.");
    add_list_note(notes, proposal.secret_env, "Left out {}: it looks like a secret. Keep it in .env.",
                  "Left out {}: they look like secrets. Keep them in .env.");
    std::vector<std::string> hidden;
    for (const auto& key : proposal.hidden_keys) hidden.push_back(project::escape_for_message(key));
    add_list_note(notes, hidden,
                  "Left out {}: it has a hidden or control character, so Quenlo wouldn't read the file. Remove the "
                  "character in Quenlo to write it.",
                  "Left out {}: they have hidden or control characters, so Quenlo wouldn't read the file. Remove the "
                  "characters in Quenlo to write them.");

    ProjectInitOutcome outcome;
    outcome.path = written->string();
    std::vector<std::string> env = proposal.secret_env;
    env.insert(env.end(), proposal.refused_env.begin(), proposal.refused_env.end());
    std::ranges::sort(env);
    std::vector<std::string> processes = proposal.secret_commands;
    processes.insert(processes.end(), proposal.secret_names.begin(), proposal.secret_names.end());
    std::ranges::sort(processes);
    outcome.left_out = std::move(env);
    for (const auto& p : processes) outcome.left_out.push_back("processes." + p);
    outcome.left_out.insert(outcome.left_out.end(), proposal.hidden_keys.begin(), proposal.hidden_keys.end());
    for (const auto& note : notes) {
        if (!outcome.text.empty()) outcome.text += '\n';
        outcome.text += note;
    }
    return outcome;
}

} // namespace wyvel::overview
