#include "core/store/store_error.hpp"

#include <gtest/gtest.h>

namespace wyvel::store {
namespace {

TEST(StoreError, ShowsItsTextsAndLogForms) {
    struct Case {
        StoreError error;
        const char* text;
        const char* debug;
    };
    const Case cases[] = {
        {StoreError::from({sqlite::SqliteError::Fault::sqlite, SQLITE_CORRUPT, SQLITE_CORRUPT, "database disk image is malformed"}),
         "database disk image is malformed", R"(Sqlite("database disk image is malformed"))"},
        {StoreError::io("/d/db", std::make_error_code(std::errc::permission_denied)), "/d/db: Permission denied",
         R"(Io { path: "/d/db", source: "Permission denied" })"},
        {StoreError::migration("step 9: duplicate column name: after_ids"),
         "couldn't update the database: step 9: duplicate column name: after_ids",
         R"(Migration("step 9: duplicate column name: after_ids"))"},
        {StoreError::newer(),
         "This data was written by a newer Quenlo. Update Quenlo, or move wyvel.db aside to start fresh.", "Newer"},
        {StoreError::foreign("/d/db/wyvel.db"), "/d/db/wyvel.db isn't Quenlo's database. Move it aside to start fresh.",
         R"(Foreign("/d/db/wyvel.db"))"},
        {StoreError::corrupt("file is not a database"), "the database is damaged: file is not a database",
         R"(Corrupt("file is not a database"))"},
        {StoreError::closed(), "Quenlo's database is closed", "Closed"},
        {StoreError::data("bad \"json\""), "a saved record couldn't be read: bad \"json\"", R"(Data("bad \"json\""))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

} // namespace
} // namespace wyvel::store
