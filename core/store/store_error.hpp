#pragma once
// The error of every store call.

#include "core/base/result.hpp"
#include "core/store/sqlite.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace wyvel::store {

using sqlite::Connection;

struct StoreError {
    enum class Kind : std::uint8_t { sqlite, io, migration, newer, foreign, corrupt, closed, data };

    Kind kind = Kind::closed;
    sqlite::SqliteError sqlite;  // sqlite
    std::string path;            // io, foreign
    std::string detail;          // io: the system error's text; migration, corrupt, data: their text
    std::error_code code;        // io

    static StoreError from(sqlite::SqliteError e) { return {Kind::sqlite, std::move(e), {}, {}, {}}; }
    static StoreError io(const std::filesystem::path& path, std::error_code code);
    static StoreError migration(std::string text) { return {Kind::migration, {}, {}, std::move(text), {}}; }
    static StoreError newer() { return {Kind::newer, {}, {}, {}, {}}; }
    static StoreError foreign(const std::filesystem::path& path) { return {Kind::foreign, {}, path.string(), {}, {}}; }
    static StoreError corrupt(std::string text) { return {Kind::corrupt, {}, {}, std::move(text), {}}; }
    static StoreError closed() { return {}; }
    static StoreError data(std::string text) { return {Kind::data, {}, {}, std::move(text), {}}; }

    // What users read, and what every error answer wrapping a store error shows.
    std::string text() const;
    // The variant and its contents, for logs: `Corrupt("...")`, `Io { path: ..., source: ... }`.
    std::string debug() const;
    Error to_error() const { return Error(text(), code); }
};

template <class T>
using StoreResult = std::expected<T, StoreError>;
using StoreStatus = StoreResult<void>;

inline std::unexpected<StoreError> store_fail(StoreError e) { return std::unexpected<StoreError>(std::move(e)); }
inline std::unexpected<StoreError> store_fail(sqlite::SqliteError e) {
    return std::unexpected<StoreError>(StoreError::from(std::move(e)));
}

// A wrapper result as a store result: its failure becomes the Sqlite variant.
template <class T>
StoreResult<T> from_sql(sqlite::SqlResult<T> r) {
    if (!r) return store_fail(std::move(r.error()));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
}

} // namespace wyvel::store
