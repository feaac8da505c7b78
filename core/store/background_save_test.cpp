#include "core/store/background_save.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/connection_settings.hpp"
#include "core/store/schema.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

namespace wyvel::store {
namespace {

using wyvel::testing::TempFolderTest;

using namespace store::testing;

class BackgroundSave : public TempFolderTest {
protected:
    void SetUp() override {
        auto conn = apply_pragmas(dir / "wyvel.db");
        ASSERT_TRUE(conn);
        ASSERT_TRUE(migrate(*conn, {}));
        handle = start_store_thread(std::move(*conn), dir, "wyvel db");
    }
    std::int64_t count(const std::string& sql) {
        return store_call_blocking(handle, [sql](Connection& c) { return from_sql(c.query_value<std::int64_t>(sql)); })
            .value_or(-1);
    }
    StoreHandle handle;
};

TEST_F(BackgroundSave, SavesRunInPostingOrder) {
    for (const char* title : {"first", "second"}) {
        save_in_background(handle, "a scratchpad", [title = std::string(title)](Connection& c) -> StoreStatus {
            auto r = c.execute(
                "INSERT OR REPLACE INTO scratchpads (id, site, title, created_ms, updated_ms) VALUES ('p', 's', ?1, 1, 1)",
                title);
            if (!r) return store_fail(std::move(r.error()));
            return {};
        });
    }
    EXPECT_EQ(count("SELECT count(*) FROM scratchpads WHERE title = 'second'"), 1);
}

TEST_F(BackgroundSave, AFailedWriteLeavesNoTraceAndIsLogged) {
    ::testing::internal::CaptureStdout();
    save_in_background(handle, "a scratchpad", [](Connection& c) -> StoreStatus {
        return from_sql(sqlite::run_in_transaction(c, [](Connection& tx) -> sqlite::SqlStatus {
            if (auto r = tx.execute("INSERT INTO scratchpads (id, site, title, created_ms, updated_ms) "
                                    "VALUES ('p', 's', 't', 1, 1)");
                !r)
                return sqlite::sql_fail(std::move(r.error()));
            if (auto r = tx.execute("INSERT INTO scratchpad_runs (scratchpad, run, started_ms, duration_ms, status, code) "
                                    "VALUES ('missing', 1, 1, 1, 'ok', '')");
                !r)
                return sqlite::sql_fail(std::move(r.error()));
            return {};
        }));
    });
    EXPECT_EQ(count("SELECT count(*) FROM scratchpads"), 0);
    auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARN wyvel::store: couldn't save a scratchpad error=\"FOREIGN KEY constraint failed\""),
              std::string::npos)
        << out;
}

TEST_F(BackgroundSave, ASaveAfterCloseIsOnlyAWarning) {
    close_store(handle);
    ::testing::internal::CaptureStdout();
    save_in_background(handle, "the terminals", [](Connection&) -> StoreStatus {
        ADD_FAILURE() << "ran after close";
        return {};
    });
    (void)store_call_blocking(handle, [](Connection&) -> StoreStatus { return {}; });  // the save has run by now
    auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("couldn't save the terminals error=\"Quenlo's database is closed\""),
              out.rfind("couldn't save the terminals"))
        << out;
    EXPECT_NE(out.find("WARN wyvel::store: couldn't save the terminals error=\"Quenlo's database is closed\""),
              std::string::npos)
        << out;
}

TEST(BackgroundSaveWithoutThread, AStoreThatNeverStartedSaysItIsClosed) {
    ::testing::internal::CaptureStdout();
    save_in_background(StoreHandle(), "the traffic counts", [](Connection&) -> StoreStatus { return {}; });
    auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARN wyvel::store: couldn't save the traffic counts: the database is closed\n"), std::string::npos)
        << out;
}

} // namespace
} // namespace wyvel::store
