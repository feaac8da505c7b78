/*
 * Gives each test a fresh directory, with helpers to write and read files, run SQL and corrupt a
 * database. TempDirTest makes the directory before the test body and removes it afterwards, so
 * paths under dir last for one test. A failed assertion in exec or damage_pages ends only that
 * helper; its caller runs on.
 */
#pragma once
// Shared by the store's tests: a temporary folder, raw connections and file helpers.

#include "core/store/sqlite.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace wyvel::store::testing {

namespace fs = std::filesystem;

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto pattern = (fs::temp_directory_path() / "wyvel-store-XXXXXX").string();
        // mkdtemp fills in the X's in place, so it needs a writable buffer, and dir can be set
        // only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
};

inline void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read(const fs::path& p) {
    // A file that can't be opened reads as empty text, the same as an empty file.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits: 0100600 becomes 0600.
    return st.st_mode & 07777;
}

// A plain connection, as another program (or the sqlite3 tool) would open the file.
inline sqlite::Connection raw_open(const fs::path& p) {
    auto conn = sqlite::Connection::open(p, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(conn) << (conn ? "" : conn.error().text());
    return conn ? std::move(*conn) : sqlite::Connection();
}

inline void exec(sqlite::Connection& conn, const std::string& sql) {
    auto s = conn.execute_batch(sql);
    ASSERT_TRUE(s) << sql << ": " << (s ? "" : s.error().text());
}

template <class T>
T value_of(sqlite::Connection& conn, const std::string& sql) {
    auto v = conn.query_value<T>(sql);
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().text());
    return v ? *v : T{};
}

// Overwrites the file's pages after the first with garbage, keeping the header.
inline void damage_pages(const fs::path& db) {
    auto size = fs::file_size(db);
    ASSERT_GT(size, 4096u) << "the database needs more than one page to damage";
    // Opening for both in and out keeps the existing bytes; out alone would truncate the file and
    // lose the first 4096.
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    std::string junk(size - 4096, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

} // namespace wyvel::store::testing
