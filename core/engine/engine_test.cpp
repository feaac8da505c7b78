#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"

#include "core/api/event.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/config/config_file.hpp"
#include "core/engine/composer_cache.hpp"
#include "core/engine/notifications.hpp"
#include "core/engine/testing/test_engine.hpp"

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
        engine = testing::test_engine(dir);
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
    composer_cache_of(*engine)->entries[dir / "site"] = {};
    ASSERT_TRUE(change_settings(*engine, [](config::Config& c) { c.laravel_details = false; }));
    EXPECT_TRUE(composer_cache_of(*engine)->entries.empty());
}

TEST_F(EngineSettingsTest, FailedSaveIsUndoneAndReported) {
    // A folder where config.toml belongs: the rename over it fails.
    std::filesystem::create_directory(dir / "config.toml");
    composer_cache_of(*engine)->entries[dir / "site"] = {};
    auto changed = change_settings(*engine, [](config::Config& c) { c.tld = "local"; });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind, EngineErrorKind::config);
    EXPECT_FALSE(changed.error().text().empty());
    EXPECT_EQ(config_snapshot(*engine).tld, "test");
    EXPECT_EQ(composer_cache_of(*engine)->entries.size(), 1u);

    // The next change that saves does not carry the refused one along.
    std::filesystem::remove(dir / "config.toml");
    ASSERT_TRUE(change_settings(*engine, [](config::Config& c) { c.capture_dumps = false; }));
    auto loaded = config::load_config(dir);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->config.tld, "test");
    EXPECT_FALSE(loaded->config.capture_dumps);
}

TEST_F(EngineSettingsTest, NotificationsFollowTheirCategoryLevel) {
    ASSERT_TRUE(change_settings(*engine, [](config::Config& c) { c.notifications->levels.mail = config::Level::off; }));
    auto events = events_of(*engine)->subscribe();
    NotificationInput mail;
    mail.key = "mail:1";
    mail.category = config::NotificationCategory::mail;
    raise_notification(*engine, mail);
    EXPECT_TRUE(notifications_of(*engine)->list.items().empty());
    EXPECT_EQ(events.try_recv().kind, RecvKind::empty);

    NotificationInput process;
    process.key = "proc:a";
    process.category = config::NotificationCategory::processes;
    raise_notification(*engine, process);
    ASSERT_EQ(notifications_of(*engine)->list.items().size(), 1u);
    EXPECT_EQ(notifications_of(*engine)->list.items()[0].level, config::Level::system);
    // The notification itself, then the state change.
    auto first = events.try_recv();
    ASSERT_EQ(first.kind, RecvKind::value);
    ASSERT_TRUE(std::holds_alternative<Notification>(*first.value));
    EXPECT_EQ(std::get<Notification>(*first.value), notifications_of(*engine)->list.items()[0]);
    auto next = events.try_recv();
    ASSERT_EQ(next.kind, RecvKind::value);
    EXPECT_TRUE(std::holds_alternative<api::StateEvent>(*next.value));
}

} // namespace
} // namespace wyvel::engine
