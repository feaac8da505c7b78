#include "core/project/project_settings.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::project {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

using config::ProcessDef;
using config::SiteSettings;

ProjectFile committed(ProjectSettings settings) {
    ProjectFile file;
    file.settings = std::move(settings);
    file.has_committed = true;
    return file;
}

TEST(ProjectSettingsForSite, TextSettings) {
    struct Case {
        std::optional<std::string> site;
        std::optional<std::string> project;
        bool local;
        std::optional<std::string> effective;
        SettingSource source;
        bool overridden;
    };
    const Case cases[] = {
        {std::nullopt, "8.4", false, "8.4", SettingSource::committed, false},
        {std::nullopt, "8.4", true, "8.4", SettingSource::local, false},
        {"8.3", "8.4", true, "8.3", SettingSource::wyvel, true},
        {"8.4", "8.4", false, "8.4", SettingSource::wyvel, false},
        {"8.3", std::nullopt, false, "8.3", SettingSource::wyvel, false},
        {std::nullopt, std::nullopt, false, std::nullopt, SettingSource::none, false},
    };
    for (const auto& row : cases) {
        SiteSettings site;
        site.runtime_version = row.site;
        ProjectSettings project;
        project.php = row.project;
        ProjectFile file = committed(project);
        if (row.local) file.local_keys.insert("php");
        auto got = project_settings_for_site(site, file, TrustState::untrusted);
        EXPECT_EQ(got.settings.runtime_version, row.effective);
        EXPECT_EQ(got.merge.php_source, row.source);
        if (row.overridden) {
            EXPECT_EQ(got.merge.overrides,
                      (std::vector<ProjectOverride>{{"php", *row.site, *row.project, row.local}}));
        } else {
            EXPECT_TRUE(got.merge.overrides.empty());
        }
    }
}

TEST(ProjectSettingsForSite, DocumentRoots) {
    SiteSettings site;
    site.docroot = "public/";
    ProjectSettings project;
    project.docroot = "public";
    auto same = project_settings_for_site(site, committed(project), TrustState::untrusted);
    EXPECT_TRUE(same.merge.overrides.empty());
    EXPECT_EQ(same.settings.docroot, "public/");
    EXPECT_EQ(same.merge.docroot_source, SettingSource::wyvel);

    site.docroot = "   ";
    auto blank = project_settings_for_site(site, committed(project), TrustState::untrusted);
    EXPECT_EQ(blank.settings.docroot, "public");
    EXPECT_EQ(blank.merge.docroot_source, SettingSource::committed);

    // A rejected own root stays, and differs from any project root.
    site.docroot = "../elsewhere";
    auto outside = project_settings_for_site(site, committed(project), TrustState::untrusted);
    EXPECT_EQ(outside.settings.docroot, "../elsewhere");
    ASSERT_EQ(outside.merge.overrides.size(), 1u);
    EXPECT_EQ(outside.merge.overrides[0].key, "docroot");
}

TEST(ProjectSettingsForSite, Secure) {
    ProjectSettings off;
    off.secure = false;
    ProjectSettings on;
    on.secure = true;

    SiteSettings not_chosen;  // secure false, not chosen: no value of its own
    auto taken = project_settings_for_site(not_chosen, committed(on), TrustState::untrusted);
    EXPECT_TRUE(taken.settings.secure);
    EXPECT_EQ(taken.merge.secure_source, SettingSource::committed);
    EXPECT_EQ(project_settings_for_site(not_chosen, committed({}), TrustState::untrusted).merge.secure_source,
              SettingSource::none);

    SiteSettings secure;
    secure.secure = true;
    auto kept = project_settings_for_site(secure, committed(off), TrustState::untrusted);
    EXPECT_TRUE(kept.settings.secure);
    EXPECT_EQ(kept.merge.secure_source, SettingSource::wyvel);
    EXPECT_EQ(kept.merge.overrides, (std::vector<ProjectOverride>{{"secure", "true", "false", false}}));

    SiteSettings chosen_off;
    chosen_off.secure_chosen = true;
    auto chosen = project_settings_for_site(chosen_off, committed(on), TrustState::untrusted);
    EXPECT_FALSE(chosen.settings.secure);
    EXPECT_EQ(chosen.merge.overrides, (std::vector<ProjectOverride>{{"secure", "false", "true", false}}));
}

TEST(ProjectSettingsForSite, AliasesApplyWithoutTrust) {
    SiteSettings site;
    site.aliases = {"admin"};
    ProjectSettings project;
    project.aliases = {"admin", "api"};
    ProjectFile file = committed(project);
    file.local_keys.insert("aliases.api");
    auto got = project_settings_for_site(site, file, TrustState::untrusted);
    EXPECT_EQ(got.settings.aliases, (std::vector<std::string>{"admin", "api"}));
    EXPECT_EQ(got.merge.alias_sources,
              (std::map<std::string, SettingSource>{{"admin", SettingSource::wyvel}, {"api", SettingSource::local}}));
}

// What runs comes only from a trusted folder; the project's tables travel either way.
TEST(ProjectSettingsForSite, VariablesAndProcessesWaitForTrust) {
    SiteSettings site;
    site.env = {{"APP_ENV", "production"}};
    site.processes = {{"web", "Web", "npm run dev", true, false, false}};
    ProjectSettings project;
    project.env = {{"APP_ENV", "local"}, {"QUEUE", "redis"}};
    project.processes["queue"] = {"Queue", "php artisan queue:work", true, false, false};
    project.processes["web"] = {std::nullopt, "vite", false, false, false};
    project.processes["cron"] = {std::nullopt, "php artisan schedule:work", false, false, false};
    project.services["redis"] = {"7", {}};
    const ProjectFile file = committed(project);

    for (TrustState trust : {TrustState::untrusted, TrustState::changed}) {
        auto got = project_settings_for_site(site, file, trust);
        EXPECT_EQ(got.settings.env, site.env);
        EXPECT_EQ(got.settings.processes, site.processes);
        EXPECT_EQ(got.merge.env_sources.at("QUEUE"), SettingSource::committed);
        EXPECT_EQ(got.merge.process_sources.at("queue"), SettingSource::committed);
        EXPECT_EQ(got.merge.processes, project.processes);
        EXPECT_EQ(got.merge.env, project.env);
        EXPECT_EQ(got.merge.trust, trust);
    }

    auto trusted = project_settings_for_site(site, file, TrustState::trusted);
    EXPECT_EQ(trusted.settings.env,
              (std::map<std::string, std::string>{{"APP_ENV", "production"}, {"QUEUE", "redis"}}));
    EXPECT_EQ(trusted.settings.processes,
              (std::vector<ProcessDef>{{"web", "Web", "npm run dev", true, false, false},
                                       {"cron", "cron", "php artisan schedule:work", false, false, false},
                                       {"queue", "Queue", "php artisan queue:work", true, false, false}}));
    EXPECT_EQ(trusted.merge.overrides,
              (std::vector<ProjectOverride>{{"env.APP_ENV", "production", "local", false},
                                            {"processes.web", "npm run dev", "vite", false}}));
    EXPECT_EQ(trusted.merge.process_sources.at("web"), SettingSource::wyvel);
    EXPECT_EQ(trusted.merge.service_sources,
              (std::map<std::string, SettingSource>{{"redis", SettingSource::committed}}));
}

TEST(ProjectSettingsForSite, RefusedFileIsAnEmptyProject) {
    SiteSettings site;
    site.aliases = {"admin"};
    ProjectFile file = committed({});
    file.settings.php = "8.4";  // would never be set beside a failure; proves it is ignored
    file.has_local = true;
    file.failure = ReadFailure{false, "wyvel.local.toml is a link"};
    file.problems = {{"", "wyvel.local.toml is a link", FileName::local}};
    auto got = project_settings_for_site(site, file, TrustState::trusted);
    EXPECT_EQ(got.settings, site);
    EXPECT_EQ(got.merge.php_source, SettingSource::none);
    EXPECT_EQ(got.merge.problems, file.problems);
    EXPECT_TRUE(got.merge.has_committed_file);
    EXPECT_TRUE(got.merge.has_local_file);
}

// The whole road from disk: an untrusted folder's project file is read, not applied.
class ProjectSettingsFromDisk : public TempFolderTest {};

TEST_F(ProjectSettingsFromDisk, UntrustedFolderIsReadButNotApplied) {
    write_file(dir / "wyvel.toml", "php = \"8.4\"\n[env]\nQUEUE = \"redis\"\n[processes.queue]\ncommand = \"run\"\n");
    auto project = read_project_files(dir, "test");
    auto got = project_settings_for_site({}, project, TrustState::untrusted);
    EXPECT_EQ(got.settings.runtime_version, "8.4");
    EXPECT_TRUE(got.settings.env.empty());
    EXPECT_TRUE(got.settings.processes.empty());
    EXPECT_EQ(got.merge.env, (std::map<std::string, std::string>{{"QUEUE", "redis"}}));
    EXPECT_EQ(got.merge.processes.size(), 1u);
}

} // namespace
} // namespace wyvel::project
