#include "core/sites/folders/project_proposal.hpp"

#include "core/config/site_settings.hpp"
#include "core/sites/site.hpp"
#include "core/sites/testing/site_tree.hpp"

#include <gtest/gtest.h>

namespace wyvel::sites {
namespace {

using project::SettingSource;

class ProposeProjectFile : public testing::SiteTree {
protected:
    Site site(SiteKind kind = php_kind("Laravel", "public")) {
        Site s;
        s.name = "shop";
        s.domain = "shop.test";
        s.folder = dir;
        s.kind = std::move(kind);
        return s;
    }
    // The site with a project merge, so sources can be set.
    static project::ProjectMerge& merge(Site& s) {
        if (!s.project) s.project.emplace();
        return s.project->merge;
    }
    static config::ProcessDef process(std::string id, std::string name, std::string command) {
        config::ProcessDef p;
        p.id = std::move(id);
        p.name = std::move(name);
        p.command = std::move(command);
        return p;
    }
};

TEST_F(ProposeProjectFile, PhpNodeAndDocrootOfTheSitesOwn) {
    auto s = site();
    s.settings->runtime_version = "8.3";
    s.settings->node_version = "v22.11.0";
    s.settings->docroot = "./public/";
    auto proposal = propose_project_file(s);
    EXPECT_EQ(proposal.settings.php, "8.3");
    EXPECT_EQ(proposal.settings.node, "22");
    EXPECT_EQ(proposal.settings.docroot, "public");

    s.kind = static_kind("Static", ".", false);
    EXPECT_EQ(propose_project_file(s).settings.php, std::nullopt);
    s.kind = command_kind("Laravel Octane", "php artisan octane:start");
    s.settings->runtime_version = "8.6";
    EXPECT_EQ(propose_project_file(s).settings.php, std::nullopt);
}

TEST_F(ProposeProjectFile, ProjectFileSettingsStayAsTheCommittedFileHasThem) {
    file("wyvel.toml", "php = \"8.2\"\nsecure = true\naliases = [\"api\", \"admin\"]\n"
                       "[processes.queue]\ncommand = \"php artisan queue:work\"\n");
    auto s = site();
    s.settings->runtime_version = "8.4";  // from wyvel.local.toml
    merge(s).php_source = SettingSource::local;
    EXPECT_EQ(propose_project_file(s).settings.php, "8.2");

    // HTTPS turned off in the app, over the file's true: the key goes.
    merge(s).secure_source = SettingSource::wyvel;
    s.settings->secure = false;
    EXPECT_EQ(propose_project_file(s).settings.secure, std::nullopt);
    merge(s).secure_source = SettingSource::none;
    EXPECT_EQ(propose_project_file(s).settings.secure, true);
    s.settings->secure_chosen = true;
    EXPECT_EQ(propose_project_file(s).settings.secure, std::nullopt);

    // The site's own alias keeps its place; the file's come after, once each.
    s.settings->aliases = {"admin", "www"};
    EXPECT_EQ(propose_project_file(s).settings.aliases, (std::vector<std::string>{"admin", "www", "api"}));
    s.settings->aliases = {"admin", "x\xe2\x80\x8by"};
    auto proposal = propose_project_file(s);
    EXPECT_EQ(proposal.settings.aliases, (std::vector<std::string>{"admin", "api"}));
    EXPECT_EQ(proposal.hidden_keys, (std::vector<std::string>{"aliases.x\xe2\x80\x8by"}));
    EXPECT_EQ(proposal.settings.processes.at("queue").command, "php artisan queue:work");
}

TEST_F(ProposeProjectFile, ProcessesAreNormalisedAndSecretsLeftOut) {
    auto s = site();
    auto queue = process("queue", "queue", "php artisan queue:work");
    queue.keep_running = true;
    queue.once = true;
    auto vite = process("vite", "Vite", "npm run dev");
    vite.start_on_visit = true;
    s.settings->processes = {queue, vite, process("dump", "Dump", "mysqldump -psecret shop"),
                            process("tok", "API_TOKEN=abc", "true"), process("bell", "Bell", "echo \x07"),
                            process("mine", "Mine", "from the file")};
    merge(s).process_sources["mine"] = SettingSource::committed;
    auto proposal = propose_project_file(s);
    const auto& processes = proposal.settings.processes;
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes.at("queue"), (project::ProcessDefinition{std::nullopt, "php artisan queue:work", false, true, false}));
    EXPECT_EQ(processes.at("vite"), (project::ProcessDefinition{std::string("Vite"), "npm run dev", false, false, true}));
    EXPECT_EQ(proposal.secret_commands, (std::vector<std::string>{"dump"}));
    EXPECT_EQ(proposal.secret_names, (std::vector<std::string>{"tok"}));
    EXPECT_EQ(proposal.hidden_keys, (std::vector<std::string>{"processes.bell"}));
}

TEST_F(ProposeProjectFile, VariablesSortedIntoTheirLists) {
    file("wyvel.toml", "[env]\nFROM_FILE = \"1\"\n");
    auto s = site();
    s.settings->env = {{"APP_ENV", "local"},
                      {"PATHEXT", ".X"},
                      {"LD_PRELOAD", "x.so"},
                      {"RANDOMISH", "hJ8kL2mN9pQ4rS7tV1wX5yZ3aB6cD0eFg"},
                      {"Z_TOKEN", "abc"},
                      {"TABBED", "a\tb"},
                      {"BAD NAME", "x"},
                      {"LOCAL_ONLY", "1"}};
    merge(s).env_sources["LOCAL_ONLY"] = SettingSource::local;
    auto proposal = propose_project_file(s);
    EXPECT_EQ(proposal.settings.env, (std::map<std::string, std::string>{
                                         {"APP_ENV", "local"}, {"FROM_FILE", "1"}, {"TABBED", "a\tb"}}));
    EXPECT_EQ(proposal.secret_env, (std::vector<std::string>{"RANDOMISH", "Z_TOKEN"}));
    EXPECT_EQ(proposal.refused_env, (std::vector<std::string>{"LD_PRELOAD", "PATHEXT"}));
}

} // namespace
} // namespace wyvel::sites
