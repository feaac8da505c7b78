#include "core/sites/folders/suggestions.hpp"

#include "core/sites/testing/site_tree.hpp"

#include <gtest/gtest.h>

namespace wyvel::sites {
namespace {

class Suggestions : public testing::SiteTree {
protected:
    std::vector<Offer> processes() { return suggested_processes(dir); }
    std::vector<Offer> steps() { return setup_steps(dir); }
};

TEST_F(Suggestions, LaravelPackagesChooseTheWorkers) {
    file("artisan", "#!/usr/bin/env php\n");
    file("bin/console", "symfony too\n");
    file("composer.json", R"({"require": {"laravel/horizon": "^5"}, "require-dev": {"laravel/reverb": "^1"}})");
    file("package.json", R"({"scripts": {"build:ssr": "vite build --ssr", "test": "vitest"}})");
    EXPECT_EQ(processes(), (std::vector<Offer>{{"Horizon", "php artisan horizon"},
                                               {"Scheduler", "php artisan schedule:work"},
                                               {"Reverb", "php artisan reverb:start"}}));
    // Laravel only, and its own test runner only.
    EXPECT_EQ(steps(), (std::vector<Offer>{{"Install PHP packages", "composer install"},
                                           {"Migrate", "php artisan migrate"},
                                           {"Clear caches", "php artisan optimize:clear"},
                                           {"Run tests", "php artisan test"},
                                           {"Install Node packages", "npm install"}}));

    file("composer.json", R"({"require": {"inertiajs/inertia-laravel": "^2", "laravel/octane": "^2",
                               "laravel/pulse": "^1", "laravel/nightwatch": "^1"}})");
    EXPECT_EQ(processes(), (std::vector<Offer>{{"Queue worker", "php artisan queue:work"},
                                               {"Scheduler", "php artisan schedule:work"},
                                               {"Octane", "php artisan octane:start --watch"},
                                               {"Pulse", "php artisan pulse:check"},
                                               {"Nightwatch agent", "php artisan nightwatch:agent"},
                                               {"Inertia SSR", "php artisan inertia:start-ssr"}}));
    EXPECT_TRUE(octane_in_composer(dir));
}

TEST_F(Suggestions, ArtisanMustBeAPlainFile) {
    folder("artisan");
    file("composer.json", "{ not json");
    EXPECT_TRUE(processes().empty());
    EXPECT_TRUE(steps().empty());
    EXPECT_FALSE(octane_in_composer(dir));
}

TEST_F(Suggestions, SymfonyWorkersAndSteps) {
    file("bin/console", "");
    file("composer.json", R"({"require": {"symfony/messenger": "*", "symfony/scheduler": "*",
                                          "doctrine/doctrine-migrations-bundle": "*"}})");
    EXPECT_EQ(processes(), (std::vector<Offer>{{"Messenger worker", "php bin/console messenger:consume async"},
                                               {"Scheduler", "php bin/console messenger:consume scheduler_default"}}));
    EXPECT_EQ(steps(), (std::vector<Offer>{{"Install PHP packages", "composer install"},
                                           {"Migrate", "php bin/console doctrine:migrations:migrate --no-interaction"},
                                           {"Clear cache", "php bin/console cache:clear"}}));
}

TEST_F(Suggestions, LockFilesPickTheRunner) {
    file("package.json", R"({"scripts": {"dev": "vite", "watch": "w", "build": "b", "test": "t"},
                             "devDependencies": {"vite": "^6"}})");
    struct Case {
        std::vector<const char*> locks;
        const char* runner;
        const char* installer;
    };
    const Case cases[] = {
        {{}, "npm run", "npm install"},
        {{"yarn.lock"}, "yarn", "yarn install"},
        {{"bun.lockb"}, "bun run", "bun install"},
        {{"bun.lock", "yarn.lock", "pnpm-lock.yaml"}, "pnpm", "pnpm install"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runner);
        for (const char* lock : {"yarn.lock", "bun.lock", "bun.lockb", "pnpm-lock.yaml"})
            std::filesystem::remove(dir / lock);
        for (const char* lock : c.locks) file(lock);
        const std::string runner = c.runner;
        EXPECT_EQ(processes(), (std::vector<Offer>{{"Vite", runner + " dev"}, {"Watcher", runner + " watch"}}));
        EXPECT_EQ(steps(), (std::vector<Offer>{{"Install Node packages", c.installer},
                                               {"Build assets", runner + " build"},
                                               {"Run tests", runner + " test"}}));
    }
    file("package.json", R"({"scripts": {"dev": "next dev"}, "dependencies": {"next": "15"}})");
    EXPECT_EQ(processes(), (std::vector<Offer>{{"Dev server", "pnpm dev"}}));
}

TEST_F(Suggestions, PythonRubyAndProcfiles) {
    file("manage.py", "");
    file("pyproject.toml", "dependencies = [\"celery>=5\"]\n");
    file("Gemfile.lock", "GEM\n  specs:\n    sidekiq (7.2.0)\n    good_job_extra (1.0)\n    solid_queue (1.1)\n"
                         "    rails (8.0)\n      solid_queue (>= 1)\n");
    file("bin/rails", "");
    file("Procfile.dev", "web: bin/rails s\nqueue: bin/jobs --dev\n# note: not an entry\n");
    file("Procfile", "release: bin/rails db:migrate\nrelease: second\nworker: bundle exec sidekiq -q low\n");
    EXPECT_EQ(processes(), (std::vector<Offer>{{"Celery worker", "uv run celery -A config worker -l info"},
                                               {"Sidekiq", "bundle exec sidekiq"},
                                               {"Queue", "bin/jobs --dev"},
                                               {"Worker", "bundle exec sidekiq -q low"}}));
    EXPECT_EQ(steps(), (std::vector<Offer>{{"Migrate", "uv run python manage.py migrate"},
                                           {"Migrate", "bin/rails db:migrate"},
                                           {"Release", "bin/rails db:migrate"}}));
    file("bin/jobs", "");
    EXPECT_EQ(processes()[2], (Offer{"Solid Queue", "bin/jobs"}));
}

TEST_F(Suggestions, ConfiguredCommandsHideOnlyExactMatches) {
    const std::vector<Offer> processes = {{"Scheduler", "php artisan schedule:work"}, {"Vite", "npm run dev"}};
    const std::vector<Offer> steps = {{"Migrate", "php artisan migrate"}};
    EXPECT_EQ(site_suggestions({}, processes, steps),
              (std::vector<supervisor::SuggestionView>{{"Scheduler", "php artisan schedule:work", false},
                                                       {"Vite", "npm run dev", false},
                                                       {"Migrate", "php artisan migrate", true}}));
    std::vector<config::ProcessDef> configured(2);
    configured[0].command = "php artisan schedule:work";
    configured[1].command = "npm run dev -- --host";
    EXPECT_EQ(site_suggestions(configured, processes, steps),
              (std::vector<supervisor::SuggestionView>{{"Vite", "npm run dev", false},
                                                       {"Migrate", "php artisan migrate", true}}));
}

} // namespace
} // namespace wyvel::sites
