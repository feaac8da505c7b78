#include "core/overview/check_fix.hpp"

#include "core/config/site_settings.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/site_url.hpp"
#include "core/overview/overview_checks.hpp"
#include "core/overview/overview_of.hpp"
#include "core/overview/project_status.hpp"
#include "core/overview/site_overview.hpp"
#include "core/project/file/plain_file.hpp"
#include "core/project/text_helpers.hpp"
#include "core/runtimes/php/php_scripts.hpp"
#include "core/services/sites/project_apply.hpp"
#include "core/services/service_state.hpp"
#include "core/sites/folders/env_file.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/folders/site_files.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <variant>

namespace wyvel::overview {
namespace {

using engine::EngineError;
using Answer = engine::EngineResult<std::string>;

constexpr std::chrono::seconds artisan_limit{120};

Answer refuse(std::string text) { return std::unexpected(EngineError::invalid(std::move(text))); }

Answer env_written(const std::filesystem::path& folder, const sites::EnvValues& pairs, std::string done) {
    if (auto written = sites::update_env_file(folder, pairs); !written) {
        return std::unexpected(EngineError::other(written.error().message()));
    }
    return done;
}

// .env completed from .env.example: the example itself when there is no .env, else the keys it
// lacks appended with the example's values.
Answer fill_env_keys(const sites::Site& site) {
    const auto example_path = site.folder / ".env.example";
    auto example_read = project::check_plain_file(example_path, sites::env_file_limit);
    std::string example;
    if (auto* text = std::get_if<std::string>(&example_read)) {
        example = std::move(*text);
    } else {
        std::string why = "it isn't there";
        if (auto* refused = std::get_if<project::RefusedFile>(&example_read)) why = refused->reason;
        if (auto* failed = std::get_if<Error>(&example_read)) why = failed->message();
        return std::unexpected(EngineError::other(fmt::format("Couldn't read {}: {}", example_path.string(), why)));
    }
    std::vector<std::string> added;
    bool made = false;
    auto change = [&](std::optional<std::string_view> old) -> std::optional<std::string> {
        if (!old) {
            made = true;
            return example;
        }
        added = sites::missing_env_keys(*old, example);
        if (added.empty()) return std::nullopt;
        const auto values = sites::parse_env_text(example);
        std::string out(*old);
        if (!out.empty() && out.back() != '\n') out += '\n';
        for (const auto& key : added) {
            auto value = values.find(key);
            // Quoted where dotenv readers need it, so a value with blanks stays one value.
            out += key + "=" + (value == values.end() ? std::string() : sites::env_quote_value(value->second)) + "\n";
        }
        return out;
    };
    const auto env_path = site.folder / ".env";
    auto written = project::rewrite_plain_file(site.folder, ".env", sites::max_env_file_bytes, change);
    if (!written) {
        using Kind = project::RewriteError::Kind;
        const auto& error = written.error();
        const auto why = error.kind == Kind::too_large  ? fmt::format("it's larger than {} KB", sites::max_env_file_bytes / 1024)
                         : error.kind == Kind::leads_out ? std::string("it's a link to a file outside the site")
                         : error.code                    ? error.code.message()
                                                         : std::string("it changed while Quenlo wrote it");
        const bool reading = error.kind != Kind::unwritable;
        return std::unexpected(
            EngineError::other(fmt::format("Couldn't {} {}: {}", reading ? "read" : "write", env_path.string(), why)));
    }
    if (made) return std::string("Made .env from .env.example.");
    if (added.empty()) return std::string(".env has every key of .env.example already.");
    return fmt::format("Added {} to .env.", fmt::join(added, ", "));
}

Answer point_mail_here(engine::Engine& engine, const sites::Site& site) {
    auto pairs = sites::mail_env_values(services::mail_smtp_port(engine), site.name);
    if (auto text = sites::read_site_env_file(site.folder); text && sites::parse_env_text(*text).contains("MAIL_ENCRYPTION")) {
        pairs.emplace_back("MAIL_ENCRYPTION", "null");
    }
    return env_written(site.folder, pairs, fmt::format("Mail from {} goes to Quenlo now.", site.domain));
}

std::expected<std::string, std::string> artisan(const engine::Engine& engine, const sites::Site& site,
                                                const std::vector<std::string>& args) {
    auto ran = runtimes::php::run_site_php_script(engine, site, "artisan", args, artisan_limit);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return ran->out + ran->err;
}

Answer link_storage(const engine::Engine& engine, const sites::Site& site) {
    auto output = artisan(engine, site, {"storage:link"});
    if (!output) return std::unexpected(EngineError::other(std::move(output.error())));
    if (!storage_link_check(site.folder)) return std::move(*output);
    const auto said = project::trim_white(*output);
    return std::unexpected(EngineError::other(fmt::format(
        "php artisan storage:link didn't make public/storage. Check that public is writable and that "
        "config/filesystems.php links it; shared folders from another computer often can't hold links, so move "
        "such a project to a folder on this computer.{}{}",
        said.empty() ? "" : "\n\nLaravel said: ", said)));
}

Answer start_project_services(const std::shared_ptr<engine::Engine>& engine, const sites::Site& site) {
    if (!site.project) return std::unexpected(no_project_file(site));
    if (site.project->merge.trust != project::TrustState::trusted) {
        return refuse("Trust this folder before Quenlo starts wyvel.toml's services: in its site's settings, or with "
                      "wyvel project trust.");
    }
    project::ApplyReport report;
    services::apply_project(engine, site.project->merge.services, report);
    if (report.services.empty() && !report.problems.empty()) {
        return std::unexpected(EngineError::other(fmt::format("{}", fmt::join(report.problems, "\n"))));
    }
    auto lines = std::move(report.services);
    lines.insert(lines.end(), report.problems.begin(), report.problems.end());
    if (lines.empty()) return std::string("wyvel.toml's services are running already.");
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// The fixes that write into the site's folder or run its code. The others say what to do, look for
// their own difference (projectDiffers) or start only what a trusted project file asks for.
constexpr std::string_view folder_fixes[] = {"appUrl", "envKeys", "mailInbox", "mailSettings", "migrations", "storageLink"};

// A fix is applied only where the site's overview shows its check: a static site has no APP_URL
// to set, and writing one would leave a .env in its folder. The Mail screen offers mailSettings,
// which has no check of its own, inside Laravel and Statamic sites only.
std::optional<EngineError> check_missing(engine::Engine& engine, const sites::Site& site, std::string_view id) {
    auto overview = build_site_overview(engine, site.name, true);
    if (!overview) return std::move(overview.error());
    if (id == "mailSettings") {
        const auto& framework = overview->project.framework;
        if (framework == "Laravel" || framework == "Statamic") return std::nullopt;
        return EngineError::invalid(fmt::format(
            "{} isn't a Laravel or Statamic site, so Quenlo doesn't write mail settings into its folder.", site.domain));
    }
    if (std::ranges::any_of(overview->checks, [&](const SiteCheck& check) { return check.id == id; })) return std::nullopt;
    return EngineError::invalid(fmt::format(
        "{}'s Overview doesn't show the {} check now, so there's nothing to fix. Look at the Overview again.",
        site.domain, id));
}

Answer fix(const std::shared_ptr<engine::Engine>& engine, const sites::Site& site, const std::string& id,
           const std::optional<api::CheckAbout>& about) {
    // A service's address has no folder: the fixes below would read and write beside the daemon.
    if (site.origin == sites::SiteOrigin::Service || site.folder.empty()) {
        return refuse(fmt::format("{} is Quenlo's address for a service, so it has no checks to fix.", site.domain));
    }
    if (std::ranges::find(folder_fixes, id) != std::end(folder_fixes)) {
        if (auto missing = check_missing(*engine, site, id)) return std::unexpected(std::move(*missing));
    }
    if (id == "port") return refuse("Start the app on that port; Quenlo doesn't start it.");
    if (id == "cert") return refuse("Trust Quenlo's certificate from Quenlo's setup; there's nothing to fix in the site.");
    if (id == "appUrl") {
        // The address the proxy answers on, port included, so the check is met afterwards.
        const auto url = engine::site_url(*engine, site.settings->secure, site.domain);
        return env_written(site.folder, {{"APP_URL", url}}, fmt::format("APP_URL is {} now.", url));
    }
    if (id == "envKeys") return fill_env_keys(site);
    if (id == "mailInbox") {
        return env_written(site.folder, {{"MAIL_USERNAME", site.name}}, fmt::format("MAIL_USERNAME is {} now.", site.name));
    }
    if (id == "mailSettings") return point_mail_here(*engine, site);
    if (id == "migrations") {
        auto output = artisan(*engine, site, {"migrate", "--force"});
        if (!output) return std::unexpected(EngineError::other(std::move(output.error())));
        return std::move(*output);
    }
    if (id == "phpVersion") {
        return refuse("Install or pick a PHP version that fits composer.json; there's nothing to fix in the site.");
    }
    if (id == "extensions") {
        return refuse("Follow what the check says for each extension; there's nothing Quenlo can change in the site.");
    }
    if (id == "storageLink") return link_storage(*engine, site);
    if (id == "projectTrust" || id == "projectChanged") {
        return refuse("Trust a folder in its site's settings, or with wyvel project trust.");
    }
    if (id == "projectDiffers") return fix_project_differs(*engine, site, about);
    if (id == "projectServices") return start_project_services(engine, site);
    if (id == "projectProblems") {
        return refuse("Change what the check names in wyvel.toml or wyvel.local.toml; Quenlo doesn't edit them.");
    }
    if (id == "projectLocalTracked") {
        return refuse("Run git rm --cached wyvel.local.toml in the site's folder; Quenlo doesn't change what Git tracks.");
    }
    return refuse(fmt::format("There's no check called {}", id));
}

} // namespace

engine::EngineResult<std::string> fix_site_check(std::shared_ptr<engine::Engine> engine, const std::string& name,
                                                 const std::string& id,
                                                 const std::optional<api::CheckAbout>& about) {
    auto site = sites::site_by_name(*engine, name);
    if (!site) return std::unexpected(std::move(site.error()));
    auto answer = fix(engine, *site, id, about);
    // Whatever the fix did, the next overview looks again instead of showing cached findings.
    if (overview_of(*engine)) {
        auto& state = *overview_of(*engine);
        {
            std::lock_guard lock(state.scans_lock);
            state.scans.erase(site->name);
        }
        std::lock_guard lock(state.migrations_lock);
        state.migrations.erase(site->folder);
    }
    engine::emit_state_changed(*engine);
    return answer;
}

} // namespace wyvel::overview
