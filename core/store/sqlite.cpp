/*
 * Wraps SQLite's C interface so that failures come back as values and handles are released by
 * destructors. A Connection prepares statements and keeps used ones in a cache, from which cached
 * lends them out and to which CachedStatement returns them. Transaction and Savepoint undo their
 * work when destroyed unless they were committed or released first. A lent statement points back
 * to its Connection, which must therefore stay in place until it is returned.
 */
#include "core/store/sqlite.hpp"

#include <fmt/format.h>

#include <system_error>

namespace wyvel::store::sqlite {

namespace {

std::string_view type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real number";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "a blob";
    case SQLITE_NULL: return "NULL";
    }
    return "an unknown type";
}

} // namespace

std::string SqliteError::text() const {
    if (fault != Fault::sqlite) return message;
    // Without a message, SQLite's general text for the code is used, from the extended code if
    // there is one.
    if (message.empty()) return sqlite3_errstr(extended ? extended : code);
    return message;
}

// ---- Statement ----

SqliteError Statement::error(int rc) const {
    // The connection remembers only its latest error, so its message is used only if the primary
    // code, the low byte, matches. For example, 2067 (a unique constraint) and 19 (any constraint)
    // both give 19.
    if (db_ && (sqlite3_extended_errcode(db_) & 0xff) == (rc & 0xff))
        return {SqliteError::Fault::sqlite, rc & 0xff, sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
    return {SqliteError::Fault::sqlite, rc & 0xff, rc, sqlite3_errstr(rc)};
}

SqliteError Statement::type_error(int column, std::string_view wanted) const {
    const char* name = sqlite3_column_name(stmt_.get(), column);
    int type = column_type(column);
    std::string held(type_name(type));
    // An integer's value is shown because it helps find the row; other types are only named.
    if (type == SQLITE_INTEGER) held = fmt::format("the integer {}", sqlite3_column_int64(stmt_.get(), column));
    return SqliteError::own(SqliteError::Fault::column_type,
                            fmt::format("column {} ({}) holds {}, wanted {}", column, name ? name : "?", held, wanted));
}

SqlStatus Statement::check_parameter_count(int given) const {
    int needed = parameter_count();
    if (given == needed) return {};
    return sql_fail(SqliteError::own(SqliteError::Fault::parameter_count,
                                     fmt::format("the statement takes {} parameters, not {}", needed, given)));
}

SqlStatus Statement::bind_null(int index) {
    if (int rc = sqlite3_bind_null(stmt_.get(), index); rc != SQLITE_OK) return sql_fail(error(rc));
    return {};
}

SqlStatus Statement::bind_int64(int index, std::int64_t value) {
    if (int rc = sqlite3_bind_int64(stmt_.get(), index, value); rc != SQLITE_OK) return sql_fail(error(rc));
    return {};
}

SqlStatus Statement::bind_double(int index, double value) {
    if (int rc = sqlite3_bind_double(stmt_.get(), index, value); rc != SQLITE_OK) return sql_fail(error(rc));
    return {};
}

SqlStatus Statement::bind_text(int index, std::string_view value, Bound how) {
    // Borrowed text isn't copied: it must stay alive and unchanged until the parameter is bound
    // again or cleared. Otherwise SQLite takes its own copy.
    int rc = sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(),
                                 how == Bound::borrowed ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return sql_fail(error(rc));
    return {};
}

SqlStatus Statement::bind_blob(int index, const void* data, std::size_t size, Bound how) {
    // A null pointer would bind NULL, and empty data may well have one. The empty literal makes it
    // a blob of length zero.
    int rc = sqlite3_bind_blob64(stmt_.get(), index, size ? data : "", size,
                                 how == Bound::borrowed ? SQLITE_STATIC : SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return sql_fail(error(rc));
    return {};
}

SqlResult<bool> Statement::step() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sql_fail(error(rc));
}

void Statement::reset() {
    // The result is ignored because it only repeats the last step's error. Resetting keeps the
    // bound values, so they are cleared separately, along with any pointers to borrowed data.
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
}

// ---- CachedStatement ----

CachedStatement::~CachedStatement() {
    if (owner_ && stmt_) {
        // Reset before going back to the cache, as a half-read statement would keep its read
        // transaction open.
        stmt_.reset();
        owner_->give_back(std::move(sql_), std::move(stmt_));
    }
}

// ---- Connection ----

SqlResult<Connection> Connection::open(const std::filesystem::path& path, int flags) {
    // Counting every allocation takes one process-wide lock each time, and nothing reads the counts.
    static const bool uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)uncounted;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // Takes ownership before rc is checked: SQLite usually gives a handle even when opening fails,
    // and it has to be closed.
    Connection conn(db);
    if (rc != SQLITE_OK) {
        if (!db) return sql_fail({SqliteError::Fault::sqlite, rc & 0xff, rc, sqlite3_errstr(rc)});
        return sql_fail(conn.last_error(rc));
    }
    sqlite3_extended_result_codes(db, 1);
    return conn;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // Cached statements are finalized before their database is closed.
        cache_.clear();
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Connection::~Connection() {
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
}

SqliteError Connection::last_error(int rc) const {
    // The connection's own record of the failure has the details, when it is this failure's.
    if (db_ && (sqlite3_extended_errcode(db_) & 0xff) == (rc & 0xff))
        return {SqliteError::Fault::sqlite, rc & 0xff, sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
    return {SqliteError::Fault::sqlite, rc & 0xff, rc, sqlite3_errstr(rc)};
}

SqlStatus Connection::execute_batch(std::string_view sql) {
    // sqlite3_exec needs a terminating NUL, which a string_view doesn't promise.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    // Read before anything else uses the connection; the message from sqlite3_exec then replaces
    // the text and has to be freed here.
    SqliteError e = last_error(rc);
    if (message) {
        e.message = message;
        sqlite3_free(message);
    }
    return sql_fail(std::move(e));
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    // Only the first statement in `sql` is compiled, as the pointer to the rest isn't asked for.
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    StatementPtr stmt(raw);
    if (rc != SQLITE_OK) return sql_fail(last_error(rc));
    // Blank text or a lone comment compiles without error but gives no statement.
    if (!stmt) return sql_fail(SqliteError::own(SqliteError::Fault::sqlite, "the statement is empty"));
    return Statement(db_, std::move(stmt));
}

SqlResult<CachedStatement> Connection::cached(std::string_view sql) {
    if (auto it = cache_.find(sql); it != cache_.end()) {
        // Taken out of the cache while in use, so a nested use of the same SQL prepares its own
        // statement instead of disturbing this one.
        auto node = cache_.extract(it);
        return CachedStatement(this, std::move(node.key()), std::move(node.mapped()));
    }
    auto stmt = prepare(sql);
    if (!stmt) return sql_fail(std::move(stmt.error()));
    return CachedStatement(this, std::string(sql), std::move(*stmt));
}

void Connection::give_back(std::string sql, Statement stmt) {
    // After close there is no database to cache for, and the statement is dropped.
    if (db_) cache_.emplace(std::move(sql), std::move(stmt));
}

SqlStatus Connection::close() {
    cache_.clear();
    if (!db_) return {};
    // Refuses while statements are unfinalized, which tells the caller that some are still held.
    // The cache was emptied above so that its own don't count.
    int rc = sqlite3_close(db_);
    if (rc == SQLITE_OK) {
        db_ = nullptr;
        return {};
    }
    SqliteError e = last_error(rc);
    // Statements someone still holds keep it alive until they are finalized; the handle is ours
    // to release all the same.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return sql_fail(std::move(e));
}

// ---- Transaction ----

SqlResult<Transaction> Transaction::begin(Connection& conn) {
    // Deferred: no lock is taken until the first read or write.
    if (auto s = conn.execute_batch("BEGIN DEFERRED"); !s) return sql_fail(std::move(s.error()));
    return Transaction(conn);
}

Transaction::~Transaction() {
    if (conn_) rollback();
}

void Transaction::rollback() {
    Connection* conn = std::exchange(conn_, nullptr);
    // SQLite ends the transaction by itself after some errors, such as a full disk, and ROLLBACK
    // would then fail.
    if (conn && conn->in_transaction()) (void)conn->execute_batch("ROLLBACK");
    // The files stay on disk, since the rows are back as they were.
    doomed_files_.clear();
}

SqlResult<Savepoint> Savepoint::begin(Connection& conn) {
    if (auto s = conn.execute_batch("SAVEPOINT one_write"); !s) return sql_fail(std::move(s.error()));
    return Savepoint(conn);
}

Savepoint::~Savepoint() {
    Connection* conn = std::exchange(conn_, nullptr);
    // ROLLBACK TO undoes the changes but keeps the savepoint; RELEASE removes it. With nested
    // ones, the shared name means the innermost.
    if (conn && conn->in_transaction()) (void)conn->execute_batch("ROLLBACK TO one_write; RELEASE one_write");
}

SqlStatus Savepoint::release() {
    Connection* conn = std::exchange(conn_, nullptr);
    if (!conn) return {};
    return conn->execute_batch("RELEASE one_write");
}

SqlStatus Transaction::commit() {
    Connection* conn = std::exchange(conn_, nullptr);
    if (!conn) return {};
    if (auto s = conn->execute_batch("COMMIT"); !s) {
        // A COMMIT refused because the database is busy leaves the transaction open.
        if (conn->in_transaction()) (void)conn->execute_batch("ROLLBACK");
        doomed_files_.clear();
        return s;
    }
    // Files go only after the commit; removed earlier, they would be missing if it failed. A
    // removal that fails is ignored, as the commit already stands.
    for (const auto& file : doomed_files_) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
    doomed_files_.clear();
    return {};
}

} // namespace wyvel::store::sqlite
