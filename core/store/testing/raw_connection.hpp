#pragma once
// The store as another program sees it: plain connections that bypass the store's own opening,
// and damage done to its file.

#include "core/store/sqlite.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace wyvel::store::testing {

// A plain connection, as another program (or the sqlite3 tool) would open the file.
sqlite::Connection raw_open(const std::filesystem::path& path);

void exec(sqlite::Connection& conn, const std::string& sql);

// The store's own kind of connection to a new file with every table made, as the store's code
// gets it.
sqlite::Connection migrated_open(const std::filesystem::path& path);

template <class T>
T value_of(sqlite::Connection& conn, const std::string& sql) {
    auto v = conn.query_value<T>(sql);
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().text());
    return v ? *v : T{};
}

// Overwrites the file's pages after the first with garbage, keeping the header.
void damage_pages(const std::filesystem::path& db);

} // namespace wyvel::store::testing
