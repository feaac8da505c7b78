#include "core/engine/engine.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/config/config_file.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace wyvel::engine {
namespace {

namespace fs = std::filesystem;
using wyvel::testing::TempFolderTest;

class EngineSettingsTest : public TempFolderTest {
protected:
    void SetUp() override {
        engine = std::make_shared<Engine>();
        engine->data_dir = dir;
    }
    std::shared_ptr<Engine> engine;
};

TEST_F(EngineSettingsTest, SnapshotsAreCopies) {
    auto before = config_snapshot(*engine);
    ASSERT_TRUE(change_settings(*engine, [](config::Config& c) { c.tld = "local"; }));
    EXPECT_EQ(before.tld, "test");
    EXPECT_EQ(config_snapshot(*engine).tld, "local");

    auto mine = config_snapshot(*engine);
    mine.tld = "elsewhere";
    EXPECT_EQ(config_snapshot(*engine).tld, "local");
    auto loaded = config::load_config(dir);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->config.tld, "local");
}

TEST_F(EngineSettingsTest, ChangeEmptiesTheComposerCache) {
    engine->composer_cache[dir / "site"] = "8.2";
    ASSERT_TRUE(change_settings(*engine, [](config::Config& c) { c.laravel_details = false; }));
    EXPECT_TRUE(engine->composer_cache.empty());
}

TEST_F(EngineSettingsTest, FailedSaveIsUndoneAndReported) {
    // A folder where config.toml belongs: the rename over it fails.
    std::filesystem::create_directory(dir / "config.toml");
    engine->composer_cache[dir / "site"] = "8.2";
    auto changed = change_settings(*engine, [](config::Config& c) { c.tld = "local"; });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind, EngineErrorKind::config);
    EXPECT_FALSE(changed.error().text().empty());
    EXPECT_EQ(config_snapshot(*engine).tld, "test");
    EXPECT_EQ(engine->composer_cache.size(), 1u);

    // The next change that saves does not carry the refused one along.
    std::filesystem::remove(dir / "config.toml");
    ASSERT_TRUE(change_settings(*engine, [](config::Config& c) { c.capture_dumps = false; }));
    auto loaded = config::load_config(dir);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->config.tld, "test");
    EXPECT_FALSE(loaded->config.capture_dumps);
}

TEST_F(EngineSettingsTest, NotificationsFollowTheirCategoryLevel) {
    ASSERT_TRUE(change_settings(*engine, [](config::Config& c) { c.notifications.levels.mail = config::Level::off; }));
    auto events = engine->events.subscribe();
    NotificationInput mail;
    mail.key = "mail:1";
    mail.category = config::NotificationCategory::mail;
    raise_notification(*engine, mail);
    EXPECT_TRUE(engine->notifications.items().empty());
    EXPECT_EQ(events.try_recv().kind, RecvKind::empty);

    NotificationInput process;
    process.key = "proc:a";
    process.category = config::NotificationCategory::processes;
    raise_notification(*engine, process);
    ASSERT_EQ(engine->notifications.items().size(), 1u);
    EXPECT_EQ(engine->notifications.items()[0].level, config::Level::system);
    // The notification itself, then the state change.
    auto first = events.try_recv();
    ASSERT_EQ(first.kind, RecvKind::value);
    ASSERT_TRUE(std::holds_alternative<Notification>(*first.value));
    EXPECT_EQ(std::get<Notification>(*first.value), engine->notifications.items()[0]);
    auto next = events.try_recv();
    ASSERT_EQ(next.kind, RecvKind::value);
    EXPECT_TRUE(std::holds_alternative<api::StateEvent>(*next.value));
}

} // namespace
} // namespace wyvel::engine

#include "core/engine/engine_start.hpp"

#include <fstream>
#include <sstream>

namespace wyvel::engine {
namespace {

TEST_F(EngineSettingsTest, StartDropsRemovedSiteVariablesFromTheFileAndNotifies) {
    std::ofstream(dir / "config.toml") << "[sites.b.env]\nPATH = \"/bin\"\n[sites.a.env]\nWYVEL_X = \"1\"\nGOOD = \"1\"\n";
    auto started = engine_start(dir);
    ASSERT_TRUE(started) << started.error().text();
    std::stringstream saved;
    saved << std::ifstream(dir / "config.toml").rdbuf();
    EXPECT_EQ(saved.str().find("PATH"), std::string::npos) << saved.str();
    EXPECT_EQ(saved.str().find("WYVEL_X"), std::string::npos) << saved.str();
    EXPECT_NE(saved.str().find("GOOD"), std::string::npos) << saved.str();

    auto items = (*started)->notifications.items();
    std::vector<std::string> env_keys;
    for (const auto& n : items) {
        if (n.text.find("environment variables") != std::string::npos) env_keys.push_back(n.site.value_or(""));
    }
    EXPECT_EQ(env_keys.size(), 2u);
    if ((*started)->store) store::close_store(*(*started)->store);
}

TEST_F(EngineSettingsTest, StartClearsTemporaryFilesOfWritesThatNeverFinished) {
    // A process id that no longer runs: a child that has ended and been reaped.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const auto dead = std::to_string(gone);
    const auto self = std::to_string(::getpid());

    const auto deep = dir / "generated" / "octane" / "shop";
    fs::create_directories(deep);
    // A link out of the data folder is not followed.
    wyvel::testing::TempFolder outside;
    const fs::path elsewhere = outside.path();
    fs::create_directory_symlink(elsewhere, dir / "generated" / "linked");

    const std::vector<fs::path> stale = {dir / (".config.toml." + dead + "-0.tmp"),
                                         dir / (".config.toml." + self + "-7.tmp"),
                                         deep / (".Caddyfile." + dead + "-12.tmp")};
    const std::vector<fs::path> kept = {dir / ".config.toml.1-0.tmp",  // pid 1 runs
                                        dir / ".config.toml.tmp", dir / "notes.1-2.tmp",
                                        dir / (".x." + dead + "a-3.tmp"),
                                        elsewhere / (".x." + dead + "-1.tmp")};
    for (const auto& path : stale) std::ofstream(path) << "half";
    for (const auto& path : kept) std::ofstream(path) << "keep";

    auto started = engine_start(dir);
    ASSERT_TRUE(started) << started.error().text();
    for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    if ((*started)->store) store::close_store(*(*started)->store);
}

} // namespace
} // namespace wyvel::engine
