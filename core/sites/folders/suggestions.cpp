#include "core/sites/folders/suggestions.hpp"

#include "core/codec/json_value.hpp"
#include "core/config/bounded_file.hpp"
#include "core/sites/folders/detect.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

namespace wyvel::sites {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t read_limit = 1024 * 1024;

std::string read_or_empty(const fs::path& path) {
    auto bytes = config::read_file_bounded(path, read_limit);
    return bytes ? std::move(*bytes) : std::string();
}

// A parsed JSON object; none when missing, unreadable, unparsable or not an object.
std::optional<json> read_json_object(const fs::path& path) {
    auto bytes = config::read_file_bounded(path, read_limit);
    if (!bytes) return std::nullopt;
    auto parsed = codec::parse_json(*bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

// Not a folder and not a link: a link could point anywhere.
bool plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool object_has(const json& parent, std::string_view member, std::string_view key) {
    auto it = parent.find(member);
    return it != parent.end() && it->is_object() && it->contains(key);
}

bool requires_package(const std::optional<json>& composer, std::string_view package) {
    return composer && (object_has(*composer, "require", package) || object_has(*composer, "require-dev", package));
}

// The scripts object of package.json, when it has one.
const json* scripts_of(const std::optional<json>& package) {
    if (!package) return nullptr;
    auto it = package->find("scripts");
    return it != package->end() && it->is_object() ? &*it : nullptr;
}

// A line of Gemfile.lock, leading white space dropped, that names the gem with its version.
bool gem_locked(std::string_view lock, std::string_view gem) {
    const std::string wanted = fmt::format("{} (", gem);
    while (!lock.empty()) {
        std::size_t nl = lock.find('\n');
        std::string_view line = lock.substr(0, nl);
        line.remove_prefix(std::min(line.find_first_not_of(" \t\r\f\v"), line.size()));
        if (line.starts_with(wanted)) return true;
        if (nl == std::string_view::npos) break;
        lock.remove_prefix(nl + 1);
    }
    return false;
}

std::string upper_first(std::string name) {
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

} // namespace

std::vector<Offer> suggested_processes(const fs::path& folder) {
    std::vector<Offer> out;
    const auto composer = read_json_object(folder / "composer.json");
    const auto package = read_json_object(folder / "package.json");
    const json* scripts = scripts_of(package);
    auto composer_requires = [&](std::string_view name) { return requires_package(composer, name); };

    if (plain_file(folder / "artisan")) {
        if (composer_requires("laravel/horizon")) out.emplace_back("Horizon", "php artisan horizon");
        else out.emplace_back("Queue worker", "php artisan queue:work");
        out.emplace_back("Scheduler", "php artisan schedule:work");
        if (composer_requires("laravel/reverb")) out.emplace_back("Reverb", "php artisan reverb:start");
        if (composer_requires("laravel/octane")) out.emplace_back("Octane", "php artisan octane:start --watch");
        if (composer_requires("laravel/pulse")) out.emplace_back("Pulse", "php artisan pulse:check");
        if (composer_requires("laravel/nightwatch")) out.emplace_back("Nightwatch agent", "php artisan nightwatch:agent");
        if (scripts && scripts->contains("build:ssr") && composer_requires("inertiajs/inertia-laravel"))
            out.emplace_back("Inertia SSR", "php artisan inertia:start-ssr");
    } else if (plain_file(folder / "bin/console")) {
        if (composer_requires("symfony/messenger")) out.emplace_back("Messenger worker", "php bin/console messenger:consume async");
        if (composer_requires("symfony/scheduler"))
            out.emplace_back("Scheduler", "php bin/console messenger:consume scheduler_default");
    }

    if (scripts) {
        const std::string runner = package_runner(folder).runner;
        if (scripts->contains("dev")) {
            bool vite = object_has(*package, "dependencies", "vite") || object_has(*package, "devDependencies", "vite");
            out.emplace_back(vite ? "Vite" : "Dev server", fmt::format("{} dev", runner));
        }
        if (scripts->contains("watch")) out.emplace_back("Watcher", fmt::format("{} watch", runner));
    }

    if (plain_file(folder / "manage.py")) {
        std::string text = read_or_empty(folder / "requirements.txt") + read_or_empty(folder / "pyproject.toml");
        if (text.find("celery") != std::string::npos)
            out.emplace_back("Celery worker", "uv run celery -A config worker -l info");
    }

    const std::string lock = read_or_empty(folder / "Gemfile.lock");
    if (gem_locked(lock, "sidekiq")) out.emplace_back("Sidekiq", "bundle exec sidekiq");
    if (gem_locked(lock, "good_job")) out.emplace_back("GoodJob", "bundle exec good_job start");
    if (gem_locked(lock, "solid_queue") && plain_file(folder / "bin/jobs")) out.emplace_back("Solid Queue", "bin/jobs");

    for (const char* file : {"Procfile.dev", "Procfile"}) {
        for (auto& entry : read_procfile(folder, file)) {
            if (entry.name == "web" || entry.name == "release") continue;
            out.emplace_back(upper_first(std::move(entry.name)), std::move(entry.command));
        }
    }
    return out;
}

std::vector<Offer> setup_steps(const fs::path& folder) {
    std::vector<Offer> out;
    const auto composer = read_json_object(folder / "composer.json");
    const auto package = read_json_object(folder / "package.json");
    const bool laravel = plain_file(folder / "artisan");

    if (composer) out.emplace_back("Install PHP packages", "composer install");
    if (laravel) {
        out.emplace_back("Migrate", "php artisan migrate");
        out.emplace_back("Clear caches", "php artisan optimize:clear");
        out.emplace_back("Run tests", "php artisan test");
    } else if (plain_file(folder / "bin/console")) {
        if (requires_package(composer, "doctrine/doctrine-migrations-bundle"))
            out.emplace_back("Migrate", "php bin/console doctrine:migrations:migrate --no-interaction");
        out.emplace_back("Clear cache", "php bin/console cache:clear");
    }
    if (package) {
        const auto runner = package_runner(folder);
        out.emplace_back("Install Node packages", runner.installer);
        const json* scripts = scripts_of(package);
        if (scripts && scripts->contains("build")) out.emplace_back("Build assets", fmt::format("{} build", runner.runner));
        if (scripts && !laravel && scripts->contains("test"))
            out.emplace_back("Run tests", fmt::format("{} test", runner.runner));
    }
    if (plain_file(folder / "manage.py")) out.emplace_back("Migrate", "uv run python manage.py migrate");
    if (plain_file(folder / "bin/rails")) out.emplace_back("Migrate", "bin/rails db:migrate");
    for (auto& entry : read_procfile(folder, "Procfile")) {
        if (entry.name != "release") continue;
        out.emplace_back("Release", std::move(entry.command));
        break;
    }
    return out;
}

std::vector<supervisor::SuggestionView> site_suggestions(const std::vector<config::ProcessDef>& configured,
                                                         const std::vector<Offer>& processes,
                                                         const std::vector<Offer>& steps) {
    auto taken = [&](const std::string& command) {
        return std::ranges::any_of(configured, [&](const auto& p) { return p.command == command; });
    };
    std::vector<supervisor::SuggestionView> out;
    for (const auto& [name, command] : processes)
        if (!taken(command)) out.push_back({name, command, false});
    for (const auto& [name, command] : steps)
        if (!taken(command)) out.push_back({name, command, true});
    return out;
}

bool octane_in_composer(const fs::path& folder) {
    return requires_package(read_json_object(folder / "composer.json"), "laravel/octane");
}

} // namespace wyvel::sites
