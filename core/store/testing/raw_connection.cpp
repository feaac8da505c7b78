/*
 * Opens test databases either bare or through apply_pragmas and migrate, runs SQL on them, and
 * overwrites a database file from byte 4096 on.
 */
#include "core/store/testing/raw_connection.hpp"

#include "core/store/connection_settings.hpp"
#include "core/store/schema.hpp"

#include <fstream>

namespace wyvel::store::testing {

namespace fs = std::filesystem;

sqlite::Connection raw_open(const fs::path& path) {
    auto conn = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(conn) << (conn ? "" : conn.error().text());
    return conn ? std::move(*conn) : sqlite::Connection();
}

void exec(sqlite::Connection& conn, const std::string& sql) {
    auto s = conn.execute_batch(sql);
    ASSERT_TRUE(s) << sql << ": " << (s ? "" : s.error().text());
}

sqlite::Connection migrated_open(const fs::path& path) {
    auto opened = apply_pragmas(path);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    // Without a connection there is nothing to migrate, whereas a failed migration is only
    // recorded and the connection is still returned.
    if (!opened) return sqlite::Connection();
    auto migrated = migrate(*opened, {});
    EXPECT_TRUE(migrated) << (migrated ? "" : migrated.error().text());
    return std::move(*opened);
}

void damage_pages(const fs::path& db) {
    auto size = fs::file_size(db);
    ASSERT_GT(size, 4096u) << "the database needs more than one page to damage";
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    // Fills exactly to the old end, so the file keeps its size: 12288 bytes get 8192 of junk.
    std::string junk(size - 4096, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

} // namespace wyvel::store::testing
