#pragma once
// Opening a database file with the store's settings, and the checks that tell a damaged or
// foreign file apart before anything reads it.

#include "core/store/sqlite.hpp"
#include "core/store/store_error.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace wyvel::store {

// "Qwyv" read as a big-endian 32-bit number: marks a file as this product's database.
inline constexpr std::int32_t application_id = 1366784374;

// Creates the file when missing, keeps it and its side files private, opens it in write-ahead
// mode with the store's settings and checks it. Errors: Io (the file can't be created), Corrupt
// (damaged or not a database: start recovery), Data (no write-ahead log possible here), Foreign
// (another program's database), Sqlite (anything else).
StoreResult<Connection> apply_pragmas(const std::filesystem::path& path);

StoreResult<std::int32_t> read_application_id(Connection& conn);

// The write-ahead log and shared-memory files beside a database: NAME-wal, NAME-shm.
std::array<std::filesystem::path, 2> side_file_paths(const std::filesystem::path& db);

// Runs a pragma query that takes no parameters and reads its first row's first column as T
// (std::int64_t, std::int32_t or std::string). Every failure is the Sqlite variant.
template <class T>
StoreResult<T> read_pragma_value(Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return store_fail(std::move(stmt.error()));
    if (auto s = stmt->check_parameter_count(0); !s) return store_fail(std::move(s.error()));
    auto row = stmt->step();
    if (!row) return store_fail(std::move(row.error()));
    if (!*row) return store_fail(sqlite::SqliteError::own(sqlite::SqliteError::Fault::no_rows, "the query returned no rows"));
    return from_sql(stmt->template get<T>(0));
}

} // namespace wyvel::store
