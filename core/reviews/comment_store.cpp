#include "core/reviews/comment_store.hpp"

#include "core/store/records/rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace wyvel::reviews {
namespace {

// The row as stored, before its words become enums.
struct CommentRow {
    std::string id, site, file;
    std::int64_t line = 0;
    std::string line_text;
    bool on_change = true;
    std::optional<std::string> head;
    std::string body, by;
    bool kept = true;
    std::string state;
    std::uint64_t created_ms = 0;
    std::optional<std::uint64_t> resolved_ms;
    std::optional<std::string> resolved_by;
};
BOOST_DESCRIBE_STRUCT(CommentRow, (),
                      (id, site, file, line, line_text, on_change, head, body, by, kept, state, created_ms, resolved_ms,
                       resolved_by))

constexpr std::string_view resolve_sql =
    "UPDATE change_comments SET state = 'resolved', resolved_ms = ?3, resolved_by = ?4 WHERE site = ?1 AND id = ?2 "
    "AND state != 'resolved'";

sqlite::SqliteError unknown_value(int column, const std::string& text) {
    return sqlite::SqliteError::own(sqlite::SqliteError::Fault::column_type,
                                    fmt::format("column {}: unknown value {}", column, text));
}

template <class Take>
StoreStatus each_comment(Connection& conn, const std::string& sql, Take take, const auto&... args) {
    auto stmt = conn.cached(sql);
    if (!stmt) return store::store_fail(std::move(stmt.error()));
    if (auto b = (*stmt)->bind_all(args...); !b) return store::store_fail(std::move(b.error()));
    for (;;) {
        auto more = (*stmt)->step();
        if (!more) return store::store_fail(std::move(more.error()));
        if (!*more) return {};
        auto comment = read_comment_row(**stmt);
        if (!comment) return store::store_fail(std::move(comment.error()));
        take(std::move(*comment));
    }
}

StoreResult<bool> changed(sqlite::SqlResult<std::int64_t> rows) {
    if (!rows) return store::store_fail(std::move(rows.error()));
    return *rows > 0;
}

} // namespace

sqlite::SqlResult<ChangeComment> read_comment_row(const sqlite::Statement& stmt) {
    auto row = store::read_row<CommentRow>(stmt);
    if (!row) return sqlite::sql_fail(std::move(row.error()));
    auto by = author_of(row->by);
    if (!by) return sqlite::sql_fail(unknown_value(8, row->by));
    auto state = state_of(row->state);
    if (!state) return sqlite::sql_fail(unknown_value(10, row->state));
    ChangeComment out;
    out.id = std::move(row->id);
    out.site = std::move(row->site);
    out.file = std::move(row->file);
    out.line = row->line < 0 || row->line > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(row->line);
    out.line_text = std::move(row->line_text);
    out.on_change = row->on_change;
    out.head = std::move(row->head);
    out.body = std::move(row->body);
    out.by = *by;
    out.kept = row->kept;
    out.state = *state;
    out.created_ms = row->created_ms;
    out.resolved_ms = row->resolved_ms;
    out.resolved_by = std::move(row->resolved_by);
    return out;
}

StoreResult<std::optional<ChangeComment>> get_comment(Connection& conn, const std::string& site, const std::string& id) {
    std::optional<ChangeComment> found;
    auto read = each_comment(
        conn, fmt::format("SELECT {} FROM change_comments WHERE site = ?1 AND id = ?2", comment_columns),
        [&](ChangeComment c) { found = std::move(c); }, site, id);
    if (!read) return std::unexpected(std::move(read.error()));
    return found;
}

StoreResult<std::vector<ChangeComment>> list_comments(Connection& conn, const std::string& site,
                                                      const std::optional<std::string>& file, bool include_resolved) {
    std::vector<ChangeComment> out;
    auto read = each_comment(conn,
                             fmt::format("SELECT {} FROM change_comments WHERE site = ?1 AND (?2 IS NULL OR file = ?2) AND "
                                         "(?3 OR state != 'resolved') ORDER BY file, line, created_ms, id",
                                         comment_columns),
                             [&](ChangeComment c) { out.push_back(std::move(c)); }, site, file, include_resolved);
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

StoreResult<std::int64_t> count_open_comments(Connection& conn, const std::string& site) {
    auto count = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM change_comments WHERE site = ?1 AND state != 'resolved'", site);
    if (!count) return store::store_fail(std::move(count.error()));
    return std::max<std::int64_t>(*count, 0);
}

StoreStatus insert_change_comment(Connection& conn, const ChangeComment& c) {
    const CommentRow row{c.id,   c.site, c.file, c.line, c.line_text, c.on_change, c.head, c.body, std::string(author_text(c.by)),
                         c.kept, std::string(state_text(c.state)), c.created_ms, c.resolved_ms, c.resolved_by};
    auto stmt = conn.cached(fmt::format("INSERT INTO change_comments ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                                        "?11, ?12, ?13, ?14)",
                                        comment_columns));
    if (!stmt) return store::store_fail(std::move(stmt.error()));
    if (auto b = store::bind_row(**stmt, row); !b) return store::store_fail(std::move(b.error()));
    auto done = (*stmt)->step();
    if (!done) return store::store_fail(std::move(done.error()));
    return {};
}

StoreResult<bool> add_comment_within_limit(Connection& conn, const ChangeComment& comment) {
    auto count = count_open_comments(conn, comment.site);
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count >= open_comment_limit) return false;
    if (auto added = insert_change_comment(conn, comment); !added) return std::unexpected(std::move(added.error()));
    return true;
}

StoreResult<bool> keep_comment(Connection& conn, const std::string& site, const std::string& id) {
    return changed(conn.execute("UPDATE change_comments SET kept = 1 WHERE site = ?1 AND id = ?2", site, id));
}

StoreResult<bool> edit_own_comment(Connection& conn, const std::string& site, const std::string& id,
                                   const std::string& body) {
    return changed(conn.execute("UPDATE change_comments SET body = ?3\n"
                                "WHERE site = ?1 AND id = ?2 AND by = 'you' AND state != 'resolved'",
                                site, id, body));
}

StoreResult<bool> delete_comment(Connection& conn, const std::string& site, const std::string& id) {
    return changed(conn.execute("DELETE FROM change_comments WHERE site = ?1 AND id = ?2", site, id));
}

StoreResult<bool> resolve_comment(Connection& conn, const std::string& site, const std::string& id, std::uint64_t at_ms,
                                  const std::string& by) {
    return changed(conn.execute(resolve_sql, site, id, at_ms, by));
}

StoreResult<std::int64_t> delete_model_comments(Connection& conn, const std::string& site, const std::string& file,
                                                const std::optional<LineSpan>& span,
                                                const std::vector<ChangeComment>& added) {
    std::int64_t removed = 0;
    auto replaced = sqlite::run_in_transaction(conn, [&](Connection& c) -> sqlite::SqlStatus {
        std::optional<std::uint32_t> first, last;
        if (span) {
            first = span->first;
            last = span->last;
        }
        auto gone = c.execute("DELETE FROM change_comments WHERE site = ?1 AND file = ?2 AND by = 'model' AND kept = 0 AND "
                              "state != 'resolved' AND (?3 IS NULL OR line BETWEEN ?3 AND ?4)",
                              site, file, first, last);
        if (!gone) return sqlite::sql_fail(std::move(gone.error()));
        removed = *gone;
        for (const auto& comment : added) {
            if (auto inserted = insert_change_comment(c, comment); !inserted) return sqlite::sql_fail(inserted.error().sqlite);
        }
        return {};
    });
    if (!replaced) return store::store_fail(std::move(replaced.error()));
    return removed;
}

StoreResult<bool> replace_model_comments(Connection& conn, const std::string& site, const std::string& file,
                                         const std::optional<LineSpan>& span, const std::vector<ChangeComment>& added) {
    auto current = list_comments(conn, site, file, false);
    if (!current) return std::unexpected(std::move(current.error()));
    const auto going = std::count_if(current->begin(), current->end(), [&](const ChangeComment& c) {
        return c.by == CommentAuthor::model && !c.kept && (!span || (c.line >= span->first && c.line <= span->last));
    });
    auto open = count_open_comments(conn, site);
    if (!open) return std::unexpected(std::move(open.error()));
    if (std::max<std::int64_t>(*open - going, 0) + static_cast<std::int64_t>(added.size()) > open_comment_limit) return false;
    auto replaced = delete_model_comments(conn, site, file, span, added);
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    return true;
}

StoreStatus apply_comment_anchors(Connection& conn, const std::string& site, const std::optional<std::string>& head,
                                  std::uint64_t at_ms, const std::vector<CommentSync>& updates) {
    auto applied = sqlite::run_in_transaction(conn, [&](Connection& c) -> sqlite::SqlStatus {
        for (const auto& update : updates) {
            sqlite::SqlResult<std::int64_t> done;
            if (const auto* move = std::get_if<CommentMove>(&update)) {
                done = c.execute("UPDATE change_comments SET line = ?2, line_text = ?3, head = ?4, state = ?5 WHERE id = ?1 "
                                 "AND state != 'resolved'",
                                 move->id, move->line, move->line_text, head, std::string(state_text(move->state)));
            } else {
                done = c.execute(resolve_sql, site, std::get<CommentCommitted>(update).id, at_ms, std::string("a commit"));
            }
            if (!done) return sqlite::sql_fail(std::move(done.error()));
        }
        return {};
    });
    if (!applied) return store::store_fail(std::move(applied.error()));
    return {};
}

StoreResult<std::int64_t> prune_comments_job(Connection& conn, const std::vector<std::string>& site_names,
                                             std::uint64_t resolved_cutoff_ms, std::uint64_t gone_cutoff_ms) {
    auto old = conn.execute("DELETE FROM change_comments WHERE state = 'resolved' AND resolved_ms < ?1", resolved_cutoff_ms);
    if (!old) return store::store_fail(std::move(old.error()));
    return drop_gone_sites_comments(conn, site_names, gone_cutoff_ms);
}

StoreResult<std::int64_t> drop_gone_sites_comments(Connection& conn, const std::vector<std::string>& site_names,
                                                   std::uint64_t cutoff_ms) {
    std::int64_t removed = 0;
    auto dropped = sqlite::run_in_transaction(conn, [&](Connection& c) -> sqlite::SqlStatus {
        std::vector<std::string> stale;
        {
            auto stmt = c.cached("SELECT site FROM change_comments GROUP BY site HAVING MAX(created_ms) < ?1");
            if (!stmt) return sqlite::sql_fail(std::move(stmt.error()));
            if (auto b = (*stmt)->bind_all(cutoff_ms); !b) return b;
            for (;;) {
                auto more = (*stmt)->step();
                if (!more) return sqlite::sql_fail(std::move(more.error()));
                if (!*more) break;
                auto site = (*stmt)->get<std::string>(0);
                if (!site) return sqlite::sql_fail(std::move(site.error()));
                stale.push_back(std::move(*site));
            }
        }
        for (const auto& site : stale) {
            if (std::find(site_names.begin(), site_names.end(), site) != site_names.end()) continue;
            auto gone = c.execute("DELETE FROM change_comments WHERE site = ?1 AND state != 'resolved'", site);
            if (!gone) return sqlite::sql_fail(std::move(gone.error()));
            removed += *gone;
        }
        return {};
    });
    if (!dropped) return store::store_fail(std::move(dropped.error()));
    return removed;
}

} // namespace wyvel::reviews
