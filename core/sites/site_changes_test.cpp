#include "core/sites/site_changes.hpp"

#include "core/config/config_file.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/testing/engine_tree.hpp"

#include <gtest/gtest.h>

namespace wyvel::sites {
namespace {

TEST(UniqueProcessId, LabelsAndTakenIds) {
    struct Case {
        std::string name;
        std::vector<std::string> taken;
        std::string id;
    } cases[] = {
        {"www.Queue Worker", {"queue-worker", "queue-worker-2"}, "queue-worker-3"},
        {"", {}, "process"},
        {"  ", {"process"}, "process-2"},
        {"www.", {}, "process"},
        {std::string(64, 'a'), {}, "process"},
        {"Vite", {}, "vite"},
    };
    for (const auto& c : cases) EXPECT_EQ(unique_process_id(c.name, c.taken), c.id) << c.name;
}

class SiteChanges : public testing::EngineTree {
protected:
    void SetUp() override {
        EngineTree::SetUp();
        folder("code/shop");
        file("code/shop/index.html");
        ASSERT_TRUE(add_site_from_folder(*engine, "shop", dir / "code/shop"));
    }
    config::SiteSettings saved() {
        auto loaded = config::load_config(data_dir_of(*engine));
        EXPECT_TRUE(loaded);
        return loaded ? config::site_settings_entry(loaded->config, "shop") : config::SiteSettings{};
    }
};

TEST_F(SiteChanges, ProcessesGetFreeIdsAndTrimmedTexts) {
    auto first = add_site_process(*engine, "shop", " Vite ", "  npm run dev ", true, false, false);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, "vite");
    auto second = add_site_process(*engine, "shop", "", "npm run dev", false, true, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "process");
    const auto processes = saved().processes;
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0], (config::ProcessDef{"vite", "Vite", "npm run dev", true, false, false}));
    EXPECT_EQ(processes[1].name, "npm run dev");
    EXPECT_EQ(site_by_name(*engine, "shop")->settings->processes.size(), 2u);

    auto blank = add_site_process(*engine, "nowhere", "x", "   ", true, false, false);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "A process needs a command");
    EXPECT_EQ(add_site_process(*engine, "nowhere", "x", "ls", true, false, false).error().kind,
              engine::EngineErrorKind::no_site);
}

TEST_F(SiteChanges, HttpsIsRecordedAsTheUsersChoice) {
    ASSERT_TRUE(set_site_secure(*engine, "shop", true));
    EXPECT_TRUE(saved().secure);
    EXPECT_TRUE(saved().secure_chosen);
    EXPECT_TRUE(site_by_name(*engine, "shop")->settings->secure);
    ASSERT_TRUE(set_site_secure(*engine, "shop", false));
    EXPECT_FALSE(saved().secure);
    EXPECT_TRUE(saved().secure_chosen);
    EXPECT_EQ(set_site_secure(*engine, "nowhere", true).error().kind, engine::EngineErrorKind::no_site);
}

} // namespace
} // namespace wyvel::sites
