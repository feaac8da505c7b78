#include "core/tasks/task_events.hpp"

#include <algorithm>

namespace wyvel::tasks {

std::string_view to_text(EventKind kind) {
    switch (kind) {
    case EventKind::added: return "added";
    case EventKind::claimed: return "claimed";
    case EventKind::released: return "released";
    case EventKind::claim_ran_out: return "claim_ran_out";
    case EventKind::note: return "note";
    case EventKind::step: return "step";
    case EventKind::blocked: return "blocked";
    case EventKind::unblocked: return "unblocked";
    case EventKind::review: return "review";
    case EventKind::sent_back: return "sent_back";
    case EventKind::status: return "status";
    case EventKind::done: return "done";
    case EventKind::moved: return "moved";
    }
    return "added";
}

namespace {

std::optional<EventKind> kind_from_text(std::string_view text) {
    for (int k = 0; k <= static_cast<int>(EventKind::moved); ++k) {
        if (to_text(static_cast<EventKind>(k)) == text) return static_cast<EventKind>(k);
    }
    return std::nullopt;
}

} // namespace

SqlStatus add_task_event(Connection& conn, std::string_view site, std::string_view id,
                         const std::vector<TaskEvent>& entries, std::uint64_t at_ms) {
    if (entries.empty()) return {};
    for (const TaskEvent& e : entries) {
        auto r = conn.execute("INSERT INTO task_events (site, task_id, at_ms, by, kind, text) VALUES (?1, ?2, ?3, ?4, "
                              "?5, ?6)",
                              site, id, at_ms, e.by, to_text(e.kind), e.text);
        if (!r) return sqlite::sql_fail(std::move(r.error()));
    }
    auto trimmed = conn.execute("DELETE FROM task_events WHERE site = ?1 AND task_id = ?2 AND seq <= (SELECT seq FROM "
                                "task_events WHERE site = ?1 AND task_id = ?2 ORDER BY seq DESC LIMIT 1 OFFSET ?3)",
                                site, id, events_kept_per_task);
    if (!trimmed) return sqlite::sql_fail(std::move(trimmed.error()));
    return {};
}

SqlResult<std::vector<TaskEvent>> read_task_activity(Connection& conn, std::string_view site, std::string_view id,
                                                     std::uint64_t limit) {
    auto stmt = conn.cached("SELECT at_ms, by, kind, text FROM task_events WHERE site = ?1 AND task_id = ?2 ORDER BY "
                            "seq DESC LIMIT ?3");
    if (!stmt) return sqlite::sql_fail(std::move(stmt.error()));
    if (auto b = (*stmt)->bind_all(site, id, limit); !b) return sqlite::sql_fail(std::move(b.error()));
    std::vector<TaskEvent> out;
    for (;;) {
        auto row = (*stmt)->step();
        if (!row) return sqlite::sql_fail(std::move(row.error()));
        if (!*row) break;
        auto at = (*stmt)->get<std::uint64_t>(0);
        auto by = (*stmt)->get<std::string>(1);
        auto kind = (*stmt)->get<std::string>(2);
        auto text = (*stmt)->get<std::string>(3);
        if (!at) return sqlite::sql_fail(std::move(at.error()));
        if (!by) return sqlite::sql_fail(std::move(by.error()));
        if (!kind) return sqlite::sql_fail(std::move(kind.error()));
        if (!text) return sqlite::sql_fail(std::move(text.error()));
        auto k = kind_from_text(*kind);
        if (!k) {
            return sqlite::sql_fail(sqlite::SqliteError::own(sqlite::SqliteError::Fault::column_type,
                                                             "unknown task event kind `" + *kind + "`"));
        }
        out.push_back({*at, std::move(*by), *k, std::move(*text)});
    }
    std::reverse(out.begin(), out.end());
    return out;
}

SqlStatus copy_task_activity(Connection& conn, std::string_view from_site, std::string_view from_id,
                             std::string_view to_site, std::string_view to_id) {
    auto r = conn.execute("INSERT INTO task_events (site, task_id, at_ms, by, kind, text) SELECT ?3, ?4, at_ms, by, "
                          "kind, text FROM task_events WHERE site = ?1 AND task_id = ?2 ORDER BY seq",
                          from_site, from_id, to_site, to_id);
    if (!r) return sqlite::sql_fail(std::move(r.error()));
    return {};
}

} // namespace wyvel::tasks
