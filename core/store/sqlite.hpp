#pragma once
// Our thin layer over the SQLite C library: an owned connection with a statement cache, owned
// statements with typed binding and reading, and transactions. Errors are values.
//
// Written here rather than taken from a packaged C++ wrapper: the one Debian ships reports
// failures by throwing.
//
// Conventions the store relies on:
// - Unsigned 64-bit values bind as signed 64-bit integers, clamped to INT64_MAX; read back, a
//   stored integer below zero becomes 0. Narrower integers must fit their type when read.
// - Booleans bind as 0 or 1; an empty optional binds as NULL and NULL reads as an empty optional.
// - Text binds as UTF-8 text and reads only from TEXT values; REAL reads from REAL or INTEGER.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace wyvel::store::sqlite {

struct SqliteError {
    enum class Fault : std::uint8_t {
        sqlite,           // SQLite reported it: see code, extended, message
        no_rows,          // a query that must give a row gave none
        column_type,      // a column held another type, or a value out of the wanted range
        parameter_count,  // the arguments do not match the statement's parameters
    };

    Fault fault = Fault::sqlite;
    int code = 0;      // primary result code; 0 for the wrapper's own faults
    int extended = 0;  // extended result code
    std::string message;

    // The wrapper's rendering, shown to users unchanged inside store errors.
    std::string text() const;
    bool is_corruption() const { return fault == Fault::sqlite && (code == SQLITE_CORRUPT || code == SQLITE_NOTADB); }

    static SqliteError own(Fault fault, std::string message) { return {fault, 0, 0, std::move(message)}; }
};

template <class T>
using SqlResult = std::expected<T, SqliteError>;
using SqlStatus = SqlResult<void>;

inline std::unexpected<SqliteError> sql_fail(SqliteError e) { return std::unexpected<SqliteError>(std::move(e)); }

// The largest value an INTEGER column holds; larger unsigned values are stored as this.
inline constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

inline std::int64_t clamp_to_int64(std::uint64_t v) {
    return v > static_cast<std::uint64_t>(int64_max) ? int64_max : static_cast<std::int64_t>(v);
}

class Connection;

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// One prepared statement. Binding indexes and column indexes are as SQLite counts them:
// parameters from 1, columns from 0.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, StatementPtr stmt) : db_(db), stmt_(std::move(stmt)) {}

    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* raw() const { return stmt_.get(); }

    int parameter_count() const { return sqlite3_bind_parameter_count(stmt_.get()); }
    int column_count() const { return sqlite3_column_count(stmt_.get()); }

    SqlStatus bind_null(int index);
    SqlStatus bind_int64(int index, std::int64_t value);
    SqlStatus bind_double(int index, double value);
    // `borrowed`: the text or blob outlives the statement's next step and reset, so SQLite
    // needn't copy it.
    enum class Bound { copied, borrowed };
    SqlStatus bind_text(int index, std::string_view value, Bound how = Bound::copied);
    SqlStatus bind_blob(int index, const void* data, std::size_t size, Bound how = Bound::copied);

    template <class T>
    SqlStatus bind(int index, const T& value, Bound how = Bound::copied);

    // Binds the arguments to ?1, ?2, ... after checking that their number is the statement's.
    template <class... A>
    SqlStatus bind_all(const A&... args) {
        return bind_each(Bound::copied, args...);
    }
    // The same for arguments that live until the statement has run and been reset.
    template <class... A>
    SqlStatus bind_all_borrowed(const A&... args) {
        return bind_each(Bound::borrowed, args...);
    }

    // true: a row is ready; false: the statement is done.
    SqlResult<bool> step();
    // Makes it ready to run again and forgets its bindings.
    void reset();

    // The type of a column of the current row (SQLITE_INTEGER, ...).
    int column_type(int column) const { return sqlite3_column_type(stmt_.get(), column); }
    template <class T>
    SqlResult<T> get(int column) const;

    SqlStatus check_parameter_count(int given) const;

private:
    template <class... A>
    SqlStatus bind_each(Bound how, const A&... args) {
        if (auto s = check_parameter_count(static_cast<int>(sizeof...(A))); !s) return s;
        int index = 0;
        SqlStatus status;
        auto one = [&](const auto& arg) {
            if (status) status = bind(++index, arg, how);
        };
        (one(args), ...);
        (void)one;
        return status;
    }

    SqliteError type_error(int column, std::string_view wanted) const;
    SqliteError error(int rc) const;

    sqlite3* db_ = nullptr;
    StatementPtr stmt_;
};

// A statement taken from the connection's cache; it goes back, reset, when this ends. Taking
// the same text twice at once gives a second statement, so nested use is safe.
class CachedStatement {
public:
    CachedStatement(Connection* owner, std::string sql, Statement stmt)
        : owner_(owner), sql_(std::move(sql)), stmt_(std::move(stmt)) {}
    CachedStatement(CachedStatement&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), sql_(std::move(other.sql_)), stmt_(std::move(other.stmt_)) {}
    CachedStatement& operator=(CachedStatement&&) = delete;
    ~CachedStatement();

    Statement& operator*() { return stmt_; }
    Statement* operator->() { return &stmt_; }

private:
    Connection* owner_;
    std::string sql_;
    Statement stmt_;
};

class Connection {
public:
    // Opens a file with the given SQLite open flags.
    static SqlResult<Connection> open(const std::filesystem::path& path, int flags);

    Connection() = default;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Releases the handle even when statements are still open.
    ~Connection();

    sqlite3* raw() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

    // Runs every statement of `sql` in order, stopping at the first failure.
    SqlStatus execute_batch(std::string_view sql);
    SqlResult<Statement> prepare(std::string_view sql);
    SqlResult<CachedStatement> cached(std::string_view sql);
    // Finalizes every cached statement.
    void clear_cache() { cache_.clear(); }

    // Runs one cached statement to its end with the arguments bound; answers the rows changed.
    template <class... A>
    SqlResult<std::int64_t> execute(std::string_view sql, const A&... args);

    // Column 0 of the first row; no row is the no_rows fault.
    template <class T, class... A>
    SqlResult<T> query_value(std::string_view sql, const A&... args);
    // The same, with no row giving an empty optional.
    template <class T, class... A>
    SqlResult<std::optional<T>> query_optional(std::string_view sql, const A&... args);

    bool in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
    std::int64_t changes() const { return sqlite3_changes64(db_); }
    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

    // Finalizes the cache and closes; a failure is reported and the handle released anyway.
    SqlStatus close();

    // The connection's last error as a wrapper error.
    SqliteError last_error(int rc) const;

private:
    friend class CachedStatement;
    explicit Connection(sqlite3* db) : db_(db) {}
    void give_back(std::string sql, Statement stmt);

    sqlite3* db_ = nullptr;
    std::multimap<std::string, Statement, std::less<>> cache_;
};

// A transaction begun with "BEGIN DEFERRED". Ending without commit() rolls it back.
//
// Files that rows of the transaction stop naming are removed through remove_after_commit(), so a
// transaction that fails to commit never leaves its rows pointing at files already gone.
class Transaction {
public:
    static SqlResult<Transaction> begin(Connection& conn);

    Transaction(Transaction&& other) noexcept
        : conn_(std::exchange(other.conn_, nullptr)), doomed_files_(std::move(other.doomed_files_)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    // Commits; a failed COMMIT is followed by ROLLBACK when the transaction is still open. The
    // files queued with remove_after_commit() go only once the commit succeeded; failures to
    // remove them are ignored (the owners' sweeps catch leftovers).
    SqlStatus commit();
    void rollback();
    void remove_after_commit(std::filesystem::path file) { doomed_files_.push_back(std::move(file)); }

private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}

    Connection* conn_;
    std::vector<std::filesystem::path> doomed_files_;
};

// A savepoint inside the open transaction, so that several writes share one commit and each can
// still be undone alone. Ending without release() undoes its writes and leaves the transaction open.
class Savepoint {
public:
    static SqlResult<Savepoint> begin(Connection& conn);

    Savepoint(Savepoint&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Savepoint& operator=(Savepoint&&) = delete;
    ~Savepoint();

    SqlStatus release();

private:
    explicit Savepoint(Connection& conn) : conn_(&conn) {}

    Connection* conn_;
};

// Runs `work(conn)` (returning SqlStatus or SqlResult<T>) inside one transaction: committed when
// it succeeds, rolled back when it or the commit fails.
template <class F>
auto run_in_transaction(Connection& conn, F&& work) -> decltype(work(conn)) {
    auto tx = Transaction::begin(conn);
    if (!tx) return sql_fail(std::move(tx.error()));
    auto result = work(conn);
    if (!result) return result;
    if (auto c = tx->commit(); !c) return sql_fail(std::move(c.error()));
    return result;
}

// ---- templates ----

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
} // namespace detail

template <class T>
SqlStatus Statement::bind(int index, const T& value, Bound how) {
    if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
        return bind_null(index);
    } else if constexpr (detail::is_optional<T>::value) {
        if (!value) return bind_null(index);
        return bind(index, *value, how);
    } else if constexpr (std::is_same_v<T, bool>) {
        return bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        return bind_int64(index, clamp_to_int64(value));
    } else if constexpr (std::is_integral_v<T>) {
        return bind_int64(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return bind_double(index, static_cast<double>(value));
    } else if constexpr (std::is_enum_v<T>) {
        static_assert(!std::is_enum_v<T>, "bind an enum as its stored text");
        return {};
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        return bind_blob(index, value.data(), value.size(), how);
    } else {
        return bind_text(index, std::string_view(value), how);
    }
}

template <class T>
SqlResult<T> Statement::get(int column) const {
    if constexpr (detail::is_optional<T>::value) {
        if (column_type(column) == SQLITE_NULL) return T{};
        auto inner = get<typename T::value_type>(column);
        if (!inner) return sql_fail(std::move(inner.error()));
        return T(std::move(*inner));
    } else if constexpr (std::is_same_v<T, bool>) {
        if (column_type(column) != SQLITE_INTEGER) return sql_fail(type_error(column, "an integer"));
        return sqlite3_column_int64(stmt_.get(), column) != 0;
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (column_type(column) != SQLITE_INTEGER) return sql_fail(type_error(column, "an integer"));
        std::int64_t v = sqlite3_column_int64(stmt_.get(), column);
        return v < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(v);
    } else if constexpr (std::is_integral_v<T>) {
        if (column_type(column) != SQLITE_INTEGER) return sql_fail(type_error(column, "an integer"));
        std::int64_t v = sqlite3_column_int64(stmt_.get(), column);
        if (!std::in_range<T>(v)) return sql_fail(type_error(column, "a smaller integer"));
        return static_cast<T>(v);
    } else if constexpr (std::is_same_v<T, double>) {
        int type = column_type(column);
        if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return sql_fail(type_error(column, "a real number"));
        return sqlite3_column_double(stmt_.get(), column);
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        if (column_type(column) != SQLITE_BLOB) return sql_fail(type_error(column, "a blob"));
        auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_.get(), column));
        return std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(stmt_.get(), column));
    } else {
        static_assert(std::is_same_v<T, std::string>, "no column reader for this type");
        if (column_type(column) != SQLITE_TEXT) return sql_fail(type_error(column, "text"));
        auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
        return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
    }
}

template <class... A>
SqlResult<std::int64_t> Connection::execute(std::string_view sql, const A&... args) {
    auto stmt = cached(sql);
    if (!stmt) return sql_fail(std::move(stmt.error()));
    // The arguments outlive the statement's run here: it is reset as it goes back to the cache.
    if (auto b = (*stmt)->bind_all_borrowed(args...); !b) return sql_fail(std::move(b.error()));
    for (;;) {
        auto more = (*stmt)->step();
        if (!more) return sql_fail(std::move(more.error()));
        if (!*more) break;
    }
    return changes();
}

template <class T, class... A>
SqlResult<std::optional<T>> Connection::query_optional(std::string_view sql, const A&... args) {
    auto stmt = cached(sql);
    if (!stmt) return sql_fail(std::move(stmt.error()));
    // The arguments outlive the statement's run here: it is reset as it goes back to the cache.
    if (auto b = (*stmt)->bind_all_borrowed(args...); !b) return sql_fail(std::move(b.error()));
    auto row = (*stmt)->step();
    if (!row) return sql_fail(std::move(row.error()));
    if (!*row) return std::optional<T>{};
    auto value = (*stmt)->template get<T>(0);
    if (!value) return sql_fail(std::move(value.error()));
    return std::optional<T>(std::move(*value));
}

template <class T, class... A>
SqlResult<T> Connection::query_value(std::string_view sql, const A&... args) {
    auto value = query_optional<T>(sql, args...);
    if (!value) return sql_fail(std::move(value.error()));
    if (!*value) return sql_fail(SqliteError::own(SqliteError::Fault::no_rows, "the query returned no rows"));
    return std::move(**value);
}

} // namespace wyvel::store::sqlite
