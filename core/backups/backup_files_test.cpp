#include "core/backups/backup_files.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace wyvel::backups {
namespace {

TEST(BackupFileNames, WriteAndReadBack) {
    EXPECT_EQ(backup_file_name(1718000000000, Reason::scheduled, DatabaseEngine::mysql), "2024-06-10_061320-scheduled.sql.gz");
    EXPECT_EQ(backup_file_name(1718000000999, Reason::beforeRestore, DatabaseEngine::mariadb),
              "2024-06-10_061320-before-restore.mariadb.sql.gz");
    struct Case {
        const char* name;
        std::optional<std::int64_t> ms;
        DatabaseEngine engine = DatabaseEngine::mysql;
    };
    const Case cases[] = {
        {"2024-06-10_061320-scheduled.mariadb.sql.gz", 1718000000000, DatabaseEngine::mariadb},
        {"2024-06-10_061320-scheduled.sql.gz", 1718000000000, DatabaseEngine::mysql},
        {"2024-06-10-extra_061320-manual.dump", 1718000000000, DatabaseEngine::postgres},
        {"1970-01-01_000000-manual.dump", 0, DatabaseEngine::postgres},
        {"2024-02-31_000000-manual.dump", 1709337600000, DatabaseEngine::postgres},
        {"2024-06-10_61320-scheduled.sql.gz", std::nullopt},
        {"2024-06-10_061320-Scheduled.sql.gz", std::nullopt},
        {"1969-12-31_235959-manual.dump", std::nullopt},
        {"2024-13-01_000000-manual.dump", std::nullopt},
        {"2024-06-10_a\xc3\xa9" "123-manual.dump", std::nullopt},
        {".2024-06-10_061320-manual.dump.partial", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_backup_file_name(c.name);
        ASSERT_EQ(parsed.has_value(), c.ms.has_value()) << c.name;
        if (!parsed) continue;
        EXPECT_EQ(parsed->created_at_ms, *c.ms) << c.name;
        EXPECT_EQ(parsed->engine, c.engine) << c.name;
    }
}

TEST(BackupFileNames, IdsThatCouldLeaveTheirFolderNameNoBackup) {
    const std::filesystem::path folder = "/b";
    EXPECT_EQ(backup_path(folder, "mysql/shop/2024-06-10_061320-manual.sql.gz"),
              folder / "mysql" / "shop" / "2024-06-10_061320-manual.sql.gz");
    for (const char* id : {"mysql/shop/../x", "../shop/2024-06-10_061320-manual.sql.gz", "mysql/shop",
                           "mysql/shop/2024-06-10_061320-manual.sql.gz/x", "mysql/../2024-06-10_061320-manual.sql.gz",
                           "./shop/2024-06-10_061320-manual.sql.gz", "my:sql/shop/2024-06-10_061320-manual.sql.gz",
                           "mysql/-x/2024-06-10_061320-manual.sql.gz"}) {
        EXPECT_FALSE(backup_path(folder, id)) << id;
    }
}

TEST(BackupFileNames, NameRulesAndSizes) {
    EXPECT_TRUE(is_system_database(DatabaseEngine::mysql, "INFORMATION_SCHEMA"));
    EXPECT_TRUE(is_system_database(DatabaseEngine::postgres, "Postgres"));
    EXPECT_FALSE(is_system_database(DatabaseEngine::postgres, "mysql"));
    EXPECT_FALSE(is_system_database_name(DatabaseEngine::postgres, "Postgres"));
    EXPECT_FALSE(is_valid_mongodb_name("my shop"));
    EXPECT_FALSE(is_valid_mongodb_name(std::string(64, 'a')));
    EXPECT_TRUE(is_valid_mongodb_name(std::string(63, 'a')));
    // Full case mapping: a capital I with a dot keeps its dot, a word-final sigma becomes ς.
    const struct {
        const char* typed;
        const char* listed;
        bool same;
    } names[] = {
        {"Shop", "sHOP", true},
        {"\xc3\x84pfel", "\xc3\xa4pfel", true},
        {"\xc4\xb0zmir", "i\xcc\x87zmir", true},
        {"\xc4\xb0zmir", "izmir", false},
        {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82", true},
        {"shop", "shop2", false},
    };
    for (const auto& n : names) EXPECT_EQ(eq_names(n.typed, n.listed), n.same) << n.typed << " " << n.listed;
    EXPECT_EQ(format_size(1023), "1023 bytes");
    EXPECT_EQ(format_size(1024), "1 KB");
    EXPECT_EQ(format_size(1048575), "1023 KB");
    EXPECT_EQ(format_size(1048576), "1.0 MB");
    EXPECT_EQ(format_size(1572864), "1.5 MB");
    EXPECT_EQ(format_size(1073741824), "1.0 GB");
}

TEST(BackupFiles, ListingIsNewestFirstAndPruningKeepsEachDatabasesNewest) {
    testing::TempFolder folder;
    auto put = [&](const std::string& service, const std::string& db, const std::string& file) {
        std::filesystem::create_directories(folder.path() / service / db);
        std::ofstream(folder.path() / service / db / file) << "x";
    };
    put("mysql", "shop", "2024-06-10_061320-manual.sql.gz");
    put("mysql", "shop", "2024-06-01_000000-scheduled.sql.gz");
    put("mysql", "old", "2020-01-01_000000-scheduled.sql.gz");
    put("mysql", "shop", "notes.txt");
    put("postgres", "shop", "2024-06-10_061320-manual.dump");
    std::ofstream(folder.path() / ".wyvel-backups.json") << "{}";

    auto files = list_backup_files(folder.path());
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].id, "mysql/shop/2024-06-10_061320-manual.sql.gz");
    EXPECT_EQ(files[1].id, "postgres/shop/2024-06-10_061320-manual.dump");
    EXPECT_EQ(files[3].id, "mysql/old/2020-01-01_000000-scheduled.sql.gz");
    EXPECT_EQ(files[0].size, 1u);

    // A week after the newest: the older shop backup goes; the lone old one is its database's newest.
    const std::uint64_t now = 1718000000000ull + 7ull * 86'400'000;
    EXPECT_EQ(select_prunable_backups(files, now, 7), std::vector<std::string>{"mysql/shop/2024-06-01_000000-scheduled.sql.gz"});
    EXPECT_TRUE(select_prunable_backups(files, 1000, 7).empty());
    prune_old_backups(folder.path(), 1);
    files = list_backup_files(folder.path());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2].id, "mysql/old/2020-01-01_000000-scheduled.sql.gz");
}

} // namespace
} // namespace wyvel::backups
