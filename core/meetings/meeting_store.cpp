#include "core/meetings/meeting_store.hpp"

#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"

#include <fmt/format.h>

namespace wyvel::meetings {

namespace {

using store::from_sql;
using store::store_fail;
using store::sqlite::SqlResult;
using store::sqlite::SqliteError;
using store::sqlite::Statement;

constexpr std::string_view summary_columns =
    "m.id, m.title, m.app, m.started_ms, m.ended_ms, m.ended_reason, m.far_side, m.keep_transcript, "
    "m.transcript_deleted_ms, s.state";
constexpr std::string_view summary_source = "meetings m LEFT JOIN meeting_summaries s ON s.meeting = m.id";

// Reads the members in column order; the first failure stops it.
struct Row {
    const Statement& stmt;
    std::optional<SqliteError> failure{};
    int column = 0;
    template <class T>
    void take(T& member) {
        const int at = column++;
        if (failure) return;
        auto value = stmt.get<T>(at);
        if (!value) failure = std::move(value.error());
        else member = std::move(*value);
    }
};

SqlResult<MeetingSummary> summary_from_row(const Statement& stmt) {
    MeetingSummary m;
    Row row{stmt};
    row.take(m.id);
    row.take(m.title);
    row.take(m.app);
    row.take(m.started_ms);
    row.take(m.ended_ms);
    row.take(m.ended_reason);
    row.take(m.far_side);
    row.take(m.keep_transcript);
    row.take(m.transcript_deleted_ms);
    row.take(m.summary_state);
    if (row.failure) return store::sqlite::sql_fail(std::move(*row.failure));
    return m;
}

template <class T>
std::vector<T> json_list_or_empty(const std::optional<std::string>& text) {
    if (!text) return {};
    auto read = codec::decode_json<std::vector<T>>(*text);
    return read ? std::move(*read) : std::vector<T>{};
}

// Columns are read in the order parts, actions, state, attempts, model, summary, error.
SqlResult<SummaryJob> job_from_row(const Statement& stmt) {
    SummaryJob job;
    auto parts = stmt.get<std::string>(3);
    if (!parts) return store::sqlite::sql_fail(std::move(parts.error()));
    job.parts = json_list_or_empty<std::string>(*parts);
    auto actions = stmt.get<std::optional<std::string>>(5);
    if (!actions) return store::sqlite::sql_fail(std::move(actions.error()));
    job.actions = json_list_or_empty<ActionItem>(*actions);
    auto state = stmt.get<std::string>(0);
    if (!state) return store::sqlite::sql_fail(std::move(state.error()));
    job.state = std::move(*state);
    auto attempts = stmt.get<std::int64_t>(1);
    if (!attempts) return store::sqlite::sql_fail(std::move(attempts.error()));
    job.attempts = std::in_range<std::uint32_t>(*attempts) ? static_cast<std::uint32_t>(*attempts) : 0;
    for (auto [column, member] : {std::pair{2, &job.model}, std::pair{4, &job.summary}, std::pair{6, &job.error}}) {
        auto value = stmt.get<std::optional<std::string>>(column);
        if (!value) return store::sqlite::sql_fail(std::move(value.error()));
        *member = std::move(*value);
    }
    return job;
}

StoreStatus done(StoreResult<std::int64_t> ran) {
    if (!ran) return std::unexpected(std::move(ran.error()));
    return {};
}

StoreResult<bool> changed_row(StoreResult<std::int64_t> ran) {
    if (!ran) return std::unexpected(std::move(ran.error()));
    return *ran > 0;
}

std::string like_pattern(std::string_view q) {
    std::string out = "%";
    for (char c : q) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out + "%";
}

} // namespace

StoreStatus insert_meeting(Connection& conn, const std::string& id, const std::string& title,
                           const std::optional<std::string>& app, std::uint64_t started_ms) {
    return done(from_sql(conn.execute("INSERT INTO meetings (id, title, app, started_ms) VALUES (?1, ?2, ?3, ?4)", id, title,
                                 app, started_ms)));
}

StoreStatus delete_meeting(Connection& conn, const std::string& id) {
    return done(from_sql(conn.execute("DELETE FROM meetings WHERE id = ?1", id)));
}

StoreStatus end_meeting(Connection& conn, const std::string& id, std::uint64_t ended_ms, const std::string& reason) {
    return done(from_sql(conn.execute(
                        "UPDATE meetings SET ended_ms = ?2, ended_reason = ?3 WHERE id = ?1 AND ended_ms IS NULL", id,
                        ended_ms, reason)));
}

StoreStatus end_failed_meeting(Connection& conn, const std::string& id, std::uint64_t ended_ms) {
    if (auto ended = end_meeting(conn, id, ended_ms, "failed"); !ended) return ended;
    return done(from_sql(conn.execute("DELETE FROM meetings WHERE id = ?1 AND NOT EXISTS "
                                 "(SELECT 1 FROM meeting_segments WHERE meeting = ?1)",
                                 id)));
}

StoreStatus set_meeting_far_side(Connection& conn, const std::string& id, bool far_side) {
    return done(from_sql(conn.execute("UPDATE meetings SET far_side = ?2 WHERE id = ?1", id, far_side)));
}

StoreStatus delete_all_meetings(Connection& conn, const std::optional<std::string>& keep) {
    auto ran = keep ? conn.execute("DELETE FROM meetings WHERE id != ?1", *keep) : conn.execute("DELETE FROM meetings");
    return done(from_sql(std::move(ran)));
}

StoreResult<Pruned> prune_meetings(Connection& conn, std::uint64_t transcript_cutoff, std::uint64_t meeting_cutoff,
                                   std::uint64_t now) {
    return from_sql(store::sqlite::run_in_transaction(conn, [&](Connection& c) -> SqlResult<Pruned> {
        Pruned pruned;
        auto gone = c.execute("DELETE FROM meetings WHERE started_ms < ?1 AND ended_ms IS NOT NULL", meeting_cutoff);
        if (!gone) return store::sqlite::sql_fail(std::move(gone.error()));
        pruned.meetings = *gone;
        auto segments = c.execute("DELETE FROM meeting_segments WHERE meeting IN (SELECT id FROM meetings WHERE "
                                  "started_ms < ?1 AND keep_transcript = 0 AND ended_ms IS NOT NULL)",
                                  transcript_cutoff);
        if (!segments) return store::sqlite::sql_fail(std::move(segments.error()));
        auto cleared = c.execute("UPDATE meetings SET transcript_deleted_ms = ?2 WHERE started_ms < ?1 AND "
                                 "keep_transcript = 0 AND ended_ms IS NOT NULL AND transcript_deleted_ms IS NULL",
                                 transcript_cutoff, now);
        if (!cleared) return store::sqlite::sql_fail(std::move(cleared.error()));
        pruned.transcripts = *cleared;
        return pruned;
    }));
}

StoreResult<std::int64_t> reset_running_summaries(Connection& conn) {
    return from_sql(conn.execute("UPDATE meeting_summaries SET state = 'pending' WHERE state = 'running'"));
}

StoreResult<std::int64_t> append_meeting_segment(Connection& conn, const std::string& id, const Segment& segment) {
    return from_sql(store::sqlite::run_in_transaction(conn, [&](Connection& c) -> SqlResult<std::int64_t> {
        auto seq = c.query_value<std::int64_t>(
            "SELECT COALESCE(MAX(seq), 0) + 1 FROM meeting_segments WHERE meeting = ?1", id);
        if (!seq) return seq;
        const std::string speaker = segment.speaker == api::meetings::Speaker::you ? "you" : "them";
        auto added = c.execute("INSERT INTO meeting_segments (meeting, seq, speaker, start_ms, end_ms, text) VALUES "
                               "(?1, ?2, ?3, ?4, ?5, ?6)",
                               id, *seq, speaker, segment.start_ms, segment.end_ms, segment.text);
        if (!added) return store::sqlite::sql_fail(std::move(added.error()));
        return *seq;
    }));
}

StoreResult<std::optional<Meeting>> read_meeting(Connection& conn, const std::string& id) {
    static const std::string sql = fmt::format("SELECT {} FROM {} WHERE m.id = ?1", summary_columns, summary_source);
    Meeting meeting;
    {
        auto stmt = conn.cached(sql);
        if (!stmt) return store_fail(std::move(stmt.error()));
        if (auto b = (*stmt)->bind_all(id); !b) return store_fail(std::move(b.error()));
        auto row = (*stmt)->step();
        if (!row) return store_fail(std::move(row.error()));
        if (!*row) return std::optional<Meeting>{};
        auto summary = summary_from_row(**stmt);
        if (!summary) return store_fail(std::move(summary.error()));
        meeting.summary = std::move(*summary);
    }
    {
        auto stmt = conn.cached(
            "SELECT speaker, start_ms, end_ms, text FROM meeting_segments WHERE meeting = ?1 ORDER BY start_ms, seq");
        if (!stmt) return store_fail(std::move(stmt.error()));
        if (auto b = (*stmt)->bind_all(id); !b) return store_fail(std::move(b.error()));
        for (;;) {
            auto more = (*stmt)->step();
            if (!more) return store_fail(std::move(more.error()));
            if (!*more) break;
            auto speaker = (*stmt)->get<std::string>(0);
            auto start = (*stmt)->get<std::uint64_t>(1);
            auto end = (*stmt)->get<std::uint64_t>(2);
            auto text = (*stmt)->get<std::string>(3);
            // A row that doesn't read is left out; the rest of the transcript still is.
            if (!speaker || !start || !end || !text || (*speaker != "you" && *speaker != "them")) continue;
            meeting.segments.push_back({*speaker == "you" ? api::meetings::Speaker::you : api::meetings::Speaker::them,
                                        *start, *end, std::move(*text)});
        }
    }
    auto job = read_summary_job(conn, id);
    if (!job) return store_fail(std::move(job.error()));
    meeting.notes = std::move(*job);
    return std::optional<Meeting>(std::move(meeting));
}

StoreResult<std::vector<MeetingSummary>> list_meeting_rows(Connection& conn, const std::optional<std::string>& q) {
    static const std::string all =
        fmt::format("SELECT {} FROM {} ORDER BY m.started_ms DESC", summary_columns, summary_source);
    static const std::string found = fmt::format(
        "SELECT {} FROM {} WHERE m.title LIKE ?1 ESCAPE '\\' OR s.summary LIKE ?1 ESCAPE '\\' OR EXISTS "
        "(SELECT 1 FROM meeting_segments g WHERE g.meeting = m.id AND g.text LIKE ?1 ESCAPE '\\') "
        "ORDER BY m.started_ms DESC",
        summary_columns, summary_source);
    const std::string_view wanted = q ? trim_unicode_space(*q) : std::string_view();
    auto stmt = conn.cached(wanted.empty() ? all : found);
    if (!stmt) return store_fail(std::move(stmt.error()));
    if (!wanted.empty()) {
        if (auto b = (*stmt)->bind_all(like_pattern(wanted)); !b) return store_fail(std::move(b.error()));
    }
    std::vector<MeetingSummary> out;
    for (;;) {
        auto more = (*stmt)->step();
        if (!more) return store_fail(std::move(more.error()));
        if (!*more) return out;
        auto row = summary_from_row(**stmt);
        if (!row) return store_fail(std::move(row.error()));
        out.push_back(std::move(*row));
    }
}

StoreResult<std::vector<std::string>> end_open_meetings(Connection& conn, const std::string& reason,
                                                        std::uint64_t ended_ms, const std::optional<std::string>& keep) {
    std::vector<std::string> open;
    {
        auto stmt = conn.cached("SELECT id FROM meetings WHERE ended_ms IS NULL");
        if (!stmt) return store_fail(std::move(stmt.error()));
        for (;;) {
            auto more = (*stmt)->step();
            if (!more) return store_fail(std::move(more.error()));
            if (!*more) break;
            auto id = (*stmt)->get<std::string>(0);
            if (!id) return store_fail(std::move(id.error()));
            if (*id != keep) open.push_back(std::move(*id));
        }
    }
    for (const auto& id : open)
        if (auto ended = end_meeting(conn, id, ended_ms, reason); !ended) return std::unexpected(std::move(ended.error()));
    return open;
}

StoreResult<bool> rename_meeting(Connection& conn, const std::string& id, const std::string& title) {
    return changed_row(from_sql(conn.execute("UPDATE meetings SET title = ?2 WHERE id = ?1", id, title)));
}

StoreResult<bool> set_keep_transcript(Connection& conn, const std::string& id, bool keep) {
    return changed_row(from_sql(conn.execute("UPDATE meetings SET keep_transcript = ?2 WHERE id = ?1", id, keep)));
}

StoreResult<bool> any_meetings(Connection& conn) {
    return from_sql(conn.query_value<bool>("SELECT EXISTS (SELECT 1 FROM meetings)"));
}

StoreResult<bool> queue_meeting_summary(Connection& conn, const std::string& id, std::uint64_t now) {
    auto exists = conn.query_value<bool>("SELECT EXISTS (SELECT 1 FROM meetings WHERE id = ?1)", id);
    if (!exists) return store_fail(std::move(exists.error()));
    if (!*exists) return false;
    auto reset = conn.execute("UPDATE meeting_summaries SET attempts = 0, parts = CASE WHEN state IN ('done', 'failed') "
                              "THEN '[]' ELSE parts END WHERE meeting = ?1 AND state != 'running'",
                              id);
    if (!reset) return store_fail(std::move(reset.error()));
    if (auto marked = mark_summary_pending(conn, id, now); !marked) return std::unexpected(std::move(marked.error()));
    return true;
}

StoreStatus mark_summary_pending(Connection& conn, const std::string& id, std::uint64_t now) {
    return done(from_sql(conn.execute("INSERT INTO meeting_summaries (meeting, updated_ms) VALUES (?1, ?2) ON CONFLICT "
                                 "(meeting) DO UPDATE SET state = 'pending', error = NULL, updated_ms = ?2 WHERE "
                                 "state != 'running'",
                                 id, now)));
}

StoreResult<std::optional<std::string>> next_pending_summary(Connection& conn) {
    return from_sql(conn.query_optional<std::string>(
        "SELECT s.meeting FROM meeting_summaries s JOIN meetings m ON m.id = s.meeting WHERE s.state = 'pending' AND "
        "m.ended_ms IS NOT NULL ORDER BY m.started_ms LIMIT 1"));
}

StoreResult<std::uint32_t> start_summary_attempt(Connection& conn, const std::string& id, std::uint64_t now) {
    auto started = conn.execute("UPDATE meeting_summaries SET state = 'running', attempts = attempts + 1, error = NULL, "
                                "updated_ms = ?2 WHERE meeting = ?1",
                                id, now);
    if (!started) return store_fail(std::move(started.error()));
    auto attempts = conn.query_value<std::int64_t>("SELECT attempts FROM meeting_summaries WHERE meeting = ?1", id);
    if (!attempts) return store_fail(std::move(attempts.error()));
    return std::in_range<std::uint32_t>(*attempts) ? static_cast<std::uint32_t>(*attempts) : 0u;
}

StoreResult<std::optional<SummaryJob>> read_summary_job(Connection& conn, const std::string& id) {
    auto stmt = conn.cached(
        "SELECT state, attempts, model, parts, summary, actions, error FROM meeting_summaries WHERE meeting = ?1");
    if (!stmt) return store_fail(std::move(stmt.error()));
    if (auto b = (*stmt)->bind_all(id); !b) return store_fail(std::move(b.error()));
    auto row = (*stmt)->step();
    if (!row) return store_fail(std::move(row.error()));
    if (!*row) return std::optional<SummaryJob>{};
    auto job = job_from_row(**stmt);
    if (!job) return store_fail(std::move(job.error()));
    return std::optional<SummaryJob>(std::move(*job));
}

StoreStatus save_summary_parts(Connection& conn, const std::string& id, const std::vector<std::string>& parts,
                               std::uint64_t now) {
    return done(from_sql(conn.execute("UPDATE meeting_summaries SET parts = ?2, updated_ms = ?3 WHERE meeting = ?1", id,
                                 codec::write_json(parts), now)));
}

StoreStatus finish_meeting_summary(Connection& conn, const std::string& id, const std::string& model,
                                   const MeetingNotes& notes, bool retitle, std::uint64_t now) {
    return from_sql(store::sqlite::run_in_transaction(conn, [&](Connection& c) -> store::sqlite::SqlStatus {
        auto done = c.execute("UPDATE meeting_summaries SET state = 'done', model = ?2, summary = ?3, actions = ?4, "
                              "error = NULL, updated_ms = ?5 WHERE meeting = ?1",
                              id, model, notes.summary, codec::write_json(notes.actions), now);
        if (!done) return store::sqlite::sql_fail(std::move(done.error()));
        if (retitle && notes.title) {
            auto titled = c.execute("UPDATE meetings SET title = ?2 WHERE id = ?1", id, *notes.title);
            if (!titled) return store::sqlite::sql_fail(std::move(titled.error()));
        }
        return {};
    }));
}

StoreStatus set_summary_state(Connection& conn, const std::string& id, const std::string& state,
                              const std::optional<std::string>& error, std::uint64_t now) {
    return done(from_sql(conn.execute("UPDATE meeting_summaries SET state = ?2, error = ?3, updated_ms = ?4 WHERE meeting = ?1",
                                 id, state, error, now)));
}

} // namespace wyvel::meetings
