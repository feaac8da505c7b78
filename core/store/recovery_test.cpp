#include "core/store/recovery.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/connection_settings.hpp"
#include "core/store/schema.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

namespace wyvel::store {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::mode_of;
using wyvel::testing::read_file;
using wyvel::testing::write_file;

namespace fs = std::filesystem;
using namespace store::testing;
using namespace std::chrono_literals;

class Recovery : public TempFolderTest {
protected:
    fs::path db() const { return dir / "wyvel.db"; }

    // A store file with enough rows to span many pages, and one marker row.
    void make_store(const fs::path& path, const std::string& marker) {
        auto conn = apply_pragmas(path);
        ASSERT_TRUE(conn) << conn.error().text();
        ASSERT_TRUE(migrate(*conn, {}));
        exec(*conn, "INSERT INTO task_lists (site) VALUES ('" + marker + "');"
                    "CREATE TABLE filler (s TEXT) STRICT; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                    "FROM n WHERE i < 2000) INSERT INTO filler SELECT printf('%0200d', i) FROM n;");
        ASSERT_TRUE(checkpoint_truncate(*conn));
    }
    std::string marker_of(Connection& conn) { return value_of<std::string>(conn, "SELECT site FROM task_lists"); }
    fs::path moved_file() const {
        for (const auto& e : fs::directory_iterator(dir)) {
            auto name = e.path().filename().string();
            if (name.starts_with("wyvel.db.corrupt-") && !name.ends_with("-blobs") && !name.ends_with("-note-images") &&
                !name.ends_with("-wal") && !name.ends_with("-shm"))
                return e.path();
        }
        return {};
    }
};

TEST_F(Recovery, TheDailyCopyReplacesALeftoverTemporaryFileAndAnOlderCopy) {
    make_store(db(), "live");
    write_file(dir / "wyvel.db.tmp", "leftover");
    write_file(dir / daily_copy_name, "older copy");
    auto conn = apply_pragmas(db());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(save_daily_copy(*conn, dir / daily_copy_name));
    EXPECT_FALSE(fs::exists(dir / "wyvel.db.tmp"));
    EXPECT_EQ(mode_of(dir / daily_copy_name), 0600u);
    auto copy = raw_open(dir / daily_copy_name);
    EXPECT_EQ(marker_of(copy), "live");
    EXPECT_EQ(value_of<std::int64_t>(copy, "PRAGMA user_version"), 13);
    EXPECT_EQ(value_of<std::int64_t>(copy, "PRAGMA application_id"), application_id);
}

TEST_F(Recovery, TheDailyCopyIsDueOnceADayOld) {
    const auto now = std::chrono::system_clock::now();
    EXPECT_TRUE(daily_copy_due(dir, now));  // none yet
    write_file(dir / daily_copy_name, "copy");
    struct Case {
        std::chrono::seconds age;
        bool due;
    };
    for (auto [age, due] : {Case{60s, false}, Case{86'399s, false}, Case{86'400s, true}, Case{-3600s, true}}) {
        auto at = now - age;
        fs::last_write_time(dir / daily_copy_name, std::chrono::file_clock::from_sys(at));
        EXPECT_EQ(daily_copy_due(dir, now), due) << age.count();
    }
}

TEST_F(Recovery, ADamagedStoreIsMovedAsideAndItsDailyCopyRestored) {
    make_store(dir / daily_copy_name, "from the copy");
    make_store(db(), "live");
    write_file(dir / "blobs" / "abc", "a large body");
    write_file(side_file_paths(db())[0], "stale log");
    damage_pages(db());

    ::testing::internal::CaptureStdout();
    auto recovered = recover_damaged_store(db(), "database disk image is malformed");
    auto out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(recovered) << recovered.error().text();

    const fs::path moved = moved_file();
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(recovered->message, "Quenlo's database was damaged, so it was moved to " + moved.string() +
                                      " and its daily copy restored. Webhook deliveries and tasks from after that copy "
                                      "are only in the moved file.");
    EXPECT_EQ(marker_of(recovered->conn), "from the copy");
    EXPECT_EQ(read_file(moved.string() + "-wal"), "stale log");
    EXPECT_EQ(read_file(moved.string() + "-blobs/abc"), "a large body");
    EXPECT_EQ(read_file(dir / "blobs" / "abc"), "a large body");
    EXPECT_NE(out.find("ERROR wyvel::store: Quenlo's database was damaged and moved aside moved=" + moved.string() +
                       " why=\"database disk image is malformed\""),
              std::string::npos)
        << out;
}

TEST_F(Recovery, WithoutAUsableCopyANewStoreStarts) {
    for (bool damaged_copy : {false, true}) {
        SCOPED_TRACE(damaged_copy ? "damaged copy" : "no copy");
        make_store(db(), "live");
        if (damaged_copy) {
            make_store(dir / daily_copy_name, "copy");
            damage_pages(dir / daily_copy_name);
        }
        damage_pages(db());
        ::testing::internal::CaptureStdout();
        auto recovered = recover_damaged_store(db(), "damaged");
        auto out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(recovered) << recovered.error().text();
        EXPECT_TRUE(recovered->message.ends_with(
            " and a new one started. Webhook deliveries, tasks and terminal details from before are only in the moved "
            "file."))
            << recovered->message;
        EXPECT_EQ(value_of<std::int64_t>(recovered->conn, "SELECT count(*) FROM sqlite_schema"), 0);
        EXPECT_EQ(out.find("the daily copy couldn't be restored either") != std::string::npos, damaged_copy) << out;
        EXPECT_EQ(fs::exists(dir / daily_copy_name), damaged_copy);
        recovered->conn = Connection();
        fs::remove_all(dir);
        fs::create_directory(dir);
    }
}

} // namespace
} // namespace wyvel::store
