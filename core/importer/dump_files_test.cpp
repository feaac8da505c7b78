// Dump files checked, opened and stored as imported backups: the names a restore takes, the
// refusals, the compressed copy, the reuse of an identical earlier import and a dump that shrinks.
#include "core/base/testing/temp_folder.hpp"
#include "core/importer/dump_files.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

namespace wyvel::importer {
namespace {

namespace fs = std::filesystem;
using backups::DatabaseEngine;
using testing::read_file;
using testing::write_file;

std::string gunzip(const fs::path& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    std::string out;
    char buffer[4096];
    int n = 0;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    gzclose(f);
    return out;
}

TEST(DumpNames, KindComesFromTheNameAndMustSuitTheEngine) {
    EXPECT_EQ(dump_kind_of_path("/d/SHOP.SQL.GZ"), DumpFileKind::gzip_sql);
    EXPECT_EQ(dump_kind_of_path("/d/.sql"), DumpFileKind::plain_sql);
    EXPECT_EQ(dump_kind_of_path("/d/a.dump"), DumpFileKind::pg_custom);
    EXPECT_EQ(dump_kind_of_path("/d/a.gz"), std::nullopt);
    EXPECT_EQ(dump_kind_of_path("/d/a.sql.bz2"), std::nullopt);
    EXPECT_EQ(dump_file_kind_text(DatabaseEngine::mysql, "/d/a.dump"),
              "Choose the .sql or .sql.gz file mysqldump wrote. A MySQL restore can't read a.dump.");
    EXPECT_EQ(dump_file_kind_text(DatabaseEngine::postgres, "/d/a.sql"),
              "Choose the .dump file pg_dump wrote. A PostgreSQL restore can't read a.sql.");
    EXPECT_EQ(dump_file_kind_text(DatabaseEngine::mariadb, "/d/a.sql.gz"), std::nullopt);
}

class DumpFiles : public testing::TempFolderTest {
protected:
    const std::string script = "CREATE TABLE t (id INT);\nINSERT INTO t VALUES (1),(2);\n";
    fs::path backups_folder = dir / "backups";
};

TEST_F(DumpFiles, OpeningRefusesLinksFoldersAndScriptsThatReachOut) {
    write_file(dir / "shop.sql", script);
    fs::create_symlink(dir / "shop.sql", dir / "link.sql");
    fs::create_directories(dir / "folder.sql");
    write_file(dir / "other.sql", "USE other;\n" + script);
    EXPECT_TRUE(open_dump_file(dir / "shop.sql", DatabaseEngine::mariadb));
    EXPECT_EQ(open_dump_file(dir / "link.sql", DatabaseEngine::mariadb).error(),
              (dir / "link.sql").string() + " is a link. Choose the dump file itself.");
    EXPECT_EQ(open_dump_file(dir / "folder.sql", DatabaseEngine::mariadb).error(),
              (dir / "folder.sql").string() + " isn't a regular file. Choose the dump file itself.");
    EXPECT_EQ(open_dump_file(dir / "shop.txt", DatabaseEngine::mariadb).error(),
              (dir / "shop.txt").string() + " isn't a .sql, .sql.gz or .dump file.");
    const auto refused = open_dump_file(dir / "other.sql", DatabaseEngine::mariadb);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Line 1 of other.sql starts a statement with USE")) << refused.error();
    EXPECT_TRUE(refused.error().ends_with("then import that file.")) << "worded for an import, not a restore";
    write_file(dir / "broken.sql.gz", "not gzip at all");
    EXPECT_TRUE(open_dump_file(dir / "broken.sql.gz", DatabaseEngine::mysql)
                    .error()
                    .starts_with("Couldn't read " + (dir / "broken.sql.gz").string() + " as gzip: "));
}

TEST_F(DumpFiles, APlainDumpIsStoredCompressedAndAnIdenticalOneIsReused) {
    write_file(dir / "shop.sql", script);
    const std::int64_t now = 1'700'000'000'000;
    auto stored = store_imported_dump(*open_dump_file(dir / "shop.sql", DatabaseEngine::mariadb), DatabaseEngine::mariadb,
                                      backups_folder, "mariadb", "shop", now);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->parent_path(), backups_folder / "mariadb" / "shop");
    EXPECT_EQ(stored->filename().string(), backups::backup_file_name(now, backups::Reason::imported, DatabaseEngine::mariadb));
    EXPECT_EQ(gunzip(*stored), script);
    EXPECT_EQ(testing::mode_of(*stored) & 0777, 0600u);

    auto again = store_imported_dump(*open_dump_file(dir / "shop.sql", DatabaseEngine::mariadb), DatabaseEngine::mariadb,
                                     backups_folder, "mariadb", "shop", now + 5000);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *stored) << "the same dump is not copied twice";

    write_file(dir / "shop.sql", script + "-- changed\n");
    auto changed = store_imported_dump(*open_dump_file(dir / "shop.sql", DatabaseEngine::mariadb), DatabaseEngine::mariadb,
                                       backups_folder, "mariadb", "shop", now + 5000);
    ASSERT_TRUE(changed);
    EXPECT_NE(*changed, *stored);
}

TEST_F(DumpFiles, ADumpThatShrinksWhileCopiedLeavesNothing) {
    write_file(dir / "shop.dump", std::string(100'000, 'x'));
    auto opened = open_dump_file(dir / "shop.dump", DatabaseEngine::postgres);
    ASSERT_TRUE(opened);
    ASSERT_EQ(::truncate((dir / "shop.dump").c_str(), 10), 0);
    auto stored = store_imported_dump(std::move(*opened), DatabaseEngine::postgres, backups_folder, "postgres", "shop", 0);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), (dir / "shop.dump").string() +
                                  " changed while Quenlo copied it. Wait until the dump has finished, then import it again.");
    EXPECT_TRUE(fs::is_empty(backups_folder / "postgres" / "shop"));
}

TEST_F(DumpFiles, NamesAndServiceAreCheckedAndAFullMinuteIsRefused) {
    write_file(dir / "shop.dump", "PGDMP");
    auto store = [&](const std::string& service, const std::string& database, std::int64_t now) {
        return store_imported_dump(*open_dump_file(dir / "shop.dump", DatabaseEngine::postgres), DatabaseEngine::postgres,
                                   backups_folder, service, database, now);
    };
    EXPECT_EQ(store("..", "shop", 0).error(), ".. isn't a service Quenlo can back up into.");
    EXPECT_EQ(store("pg", "a/b", 0).error(),
              R"(Quenlo can't use a/b as a database name. Don't start it with - or ., or use /, \ or :.)");
    const std::int64_t now = 1'700'000'000'000;
    for (int i = 0; i < 60; ++i) {
        write_file(backups_folder / "pg" / "shop" /
                       backups::backup_file_name(now + i * 1000, backups::Reason::imported, DatabaseEngine::postgres),
                   "other");
    }
    EXPECT_EQ(store("pg", "shop", now).error(),
              (backups_folder / "pg" / "shop").string() + " has too many backups from this minute. Try again in a minute.");
    fs::remove(backups_folder / "pg" / "shop" /
               backups::backup_file_name(now + 30'000, backups::Reason::imported, DatabaseEngine::postgres));
    auto stored = store("pg", "shop", now);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->filename().string(),
              backups::backup_file_name(now + 30'000, backups::Reason::imported, DatabaseEngine::postgres));
    EXPECT_EQ(read_file(*stored), "PGDMP");
}

} // namespace
} // namespace wyvel::importer
