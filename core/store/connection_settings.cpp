#include "core/store/connection_settings.hpp"

#include "core/platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fmt/format.h>

namespace wyvel::store {

namespace {

namespace fs = std::filesystem;

// Inside the open, damage reported by SQLite is Corrupt; every other failure keeps its Sqlite form.
StoreError classify(sqlite::SqliteError e) {
    if (e.is_corruption()) return StoreError::corrupt(e.text());
    return StoreError::from(std::move(e));
}

template <class T>
StoreResult<T> classified(StoreResult<T> r) {
    if (!r && r.error().kind == StoreError::Kind::sqlite) return store_fail(classify(std::move(r.error().sqlite)));
    return r;
}

StoreStatus run(Connection& conn, std::string_view sql) {
    if (auto s = conn.execute_batch(sql); !s) return store_fail(classify(std::move(s.error())));
    return {};
}

StoreStatus touch(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return store_fail(StoreError::io(path, {errno, std::generic_category()}));
    ::close(fd);
    return {};
}

StoreStatus configure(Connection& conn, const fs::path& path) {
    auto pages = classified(read_pragma_value<std::int64_t>(conn, "PRAGMA page_count"));
    if (!pages) return store_fail(std::move(pages.error()));
    const bool fresh = *pages == 0;
    if (fresh) {
        if (auto s = run(conn, "PRAGMA auto_vacuum = INCREMENTAL;"); !s) return s;
    }
    auto mode = classified(read_pragma_value<std::string>(conn, "PRAGMA journal_mode = WAL"));
    if (!mode) return store_fail(std::move(mode.error()));
    std::string lower = *mode;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower != "wal")
        return store_fail(StoreError::data(fmt::format(
            "the database can't use a write-ahead log here (journal mode {}). Keep Quenlo's folder on this computer, "
            "not a network or synced drive.",
            *mode)));
    if (fresh) {
        if (auto s = run(conn, fmt::format("PRAGMA application_id = {};", application_id)); !s) return s;
    }
    if (auto s = run(conn, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;"); !s) return s;
    if (int rc = sqlite3_busy_timeout(conn.raw(), 5000); rc != SQLITE_OK) return store_fail(classify(conn.last_error(rc)));
    // SQLite 3.40 ignores optimize's 0x10000 bit and would analyse without bound; the limit
    // keeps that pass short on big files.
    if (auto s = run(conn,
                     "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -16000; PRAGMA journal_size_limit = 67108864; "
                     "PRAGMA analysis_limit = 400; PRAGMA optimize = 0x10002;");
        !s)
        return s;
    auto check = classified(read_pragma_value<std::string>(conn, "PRAGMA quick_check"));
    if (!check) return store_fail(std::move(check.error()));
    if (*check != "ok") return store_fail(StoreError::corrupt(*check));
    auto id = read_application_id(conn);
    if (!id) return store_fail(std::move(id.error()));
    if (*id != application_id) return store_fail(StoreError::foreign(path));
    return {};
}

} // namespace

std::array<fs::path, 2> side_file_paths(const fs::path& db) {
    return {fs::path(db.string() + "-wal"), fs::path(db.string() + "-shm")};
}

StoreResult<std::int32_t> read_application_id(Connection& conn) {
    return read_pragma_value<std::int32_t>(conn, "PRAGMA application_id");
}

StoreResult<Connection> apply_pragmas(const fs::path& given) {
    // An absolute path can't be taken for a "file:" URI, which this SQLite build honours.
    std::error_code ec;
    fs::path path = fs::absolute(given, ec);
    if (ec) path = given;
    if (auto s = touch(path); !s) return store_fail(std::move(s.error()));
    platform::make_private(path, false);
    for (const auto& side : side_file_paths(path)) {
        if (fs::exists(side, ec)) platform::make_private(side, false);
    }
    auto conn = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!conn) return store_fail(classify(std::move(conn.error())));
    // A failed check closes the connection on the way out.
    if (auto s = configure(*conn, given); !s) return store_fail(std::move(s.error()));
    return std::move(*conn);
}

} // namespace wyvel::store
