/*
 * Keeps notes, their search data and their picture rows in SQLite. The title and body are the
 * source; the title key, tags, links and picture references are derived from them by reindex_note,
 * which has to follow a write to either. Links are stored as title keys, not ids, and are resolved
 * when a note is read, so a retitle also rewrites the links in other notes. Searching tries the
 * full-text index first and falls back to substrings. A picture no note refers to is stamped as
 * unused, and a later sweep removes it once its time is up.
 */
#include "core/notes/note_store.hpp"

#include "core/base/log.hpp"
#include "core/base/text/unicode_case.hpp"
#include "core/base/utf8.hpp"
#include "core/notes/note_markup.hpp"
#include "core/notes/note_query.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>

namespace wyvel::notes {

namespace fs = std::filesystem;
using store::sqlite::CachedStatement;
using store::sqlite::sql_fail;
using store::sqlite::Statement;

namespace {

constexpr std::string_view target = "wyveld";

// read_note_row reads these by position, 0 to 9, and query_notes puts two more behind them, so a
// new column shifts both. The table must carry the alias n. Tags are joined with char(31), the
// same separator the reader splits on; a note without tags gives NULL there.
constexpr std::string_view note_columns =
    "n.id, n.title, n.body, n.site, n.by, n.created_ms, n.updated_ms, n.pinned, "
    "(SELECT group_concat(t.tag, char(31)) FROM note_tags t WHERE t.note = n.id), n.changed_by";

// A whole note from columns 0 to 9.
SqlResult<Note> read_note_row(const Statement& row) {
    Note note;
    auto tags = row.get<std::optional<std::string>>(8);
    if (!tags) return sql_fail(tags.error());
    if (*tags) {
        // "work", char(31), "a/b" is cut into "work" and "a/b"; the last piece has no separator
        // after it and ends the loop.
        std::string_view rest = **tags;
        while (true) {
            auto cut = rest.find('\x1f');
            note.tags.emplace_back(rest.substr(0, cut));
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
        // group_concat promises no order, so sorting gives a note the same tag order on each read.
        std::sort(note.tags.begin(), note.tags.end());
    }
    auto id = row.get<std::string>(0);
    if (!id) return sql_fail(id.error());
    auto title = row.get<std::string>(1);
    if (!title) return sql_fail(title.error());
    auto body = row.get<std::string>(2);
    if (!body) return sql_fail(body.error());
    auto site = row.get<std::optional<std::string>>(3);
    if (!site) return sql_fail(site.error());
    auto by = row.get<std::string>(4);
    if (!by) return sql_fail(by.error());
    auto created = row.get<std::uint64_t>(5);
    if (!created) return sql_fail(created.error());
    auto updated = row.get<std::uint64_t>(6);
    if (!updated) return sql_fail(updated.error());
    auto pinned = row.get<bool>(7);
    if (!pinned) return sql_fail(pinned.error());
    auto changed_by = row.get<std::optional<std::string>>(9);
    if (!changed_by) return sql_fail(changed_by.error());
    note.id = std::move(*id);
    note.title = std::move(*title);
    note.body = std::move(*body);
    note.site = std::move(*site);
    note.by = std::move(*by);
    note.created_ms = *created;
    note.updated_ms = *updated;
    note.pinned = *pinned;
    note.changed_by = std::move(*changed_by);
    return note;
}

// Steps the bound statement to its end, reading each row.
template <class T, class F>
SqlResult<std::vector<T>> collect(Statement& stmt, F read) {
    std::vector<T> out;
    for (;;) {
        auto more = stmt.step();
        if (!more) return sql_fail(std::move(more.error()));
        if (!*more) return out;
        auto item = read(stmt);
        // One unreadable row fails the whole list; the rows read so far are dropped.
        if (!item) return sql_fail(std::move(item.error()));
        out.push_back(std::move(*item));
    }
}

// Takes the statement for this SQL from the connection and binds args to ?1, ?2 and on, in the
// order given. The caller still has to step it.
template <class... A>
SqlResult<CachedStatement> bound(Connection& conn, std::string_view sql, const A&... args) {
    auto stmt = conn.cached(sql);
    if (!stmt) return stmt;
    if (auto b = (*stmt)->bind_all(args...); !b) return sql_fail(std::move(b.error()));
    return stmt;
}

SqlResult<NoteRef> read_ref(const Statement& row) {
    auto id = row.get<std::string>(0);
    if (!id) return sql_fail(id.error());
    auto title = row.get<std::string>(1);
    if (!title) return sql_fail(title.error());
    return NoteRef{std::move(*id), std::move(*title)};
}

// An empty optional means no note has this id; a failure of the database comes back as the error
// instead.
SqlResult<std::optional<Note>> select_note(Connection& conn, const std::string& id) {
    auto stmt = bound(conn, fmt::format("SELECT {} FROM notes n WHERE n.id = ?1", note_columns), id);
    if (!stmt) return sql_fail(std::move(stmt.error()));
    auto row = (*stmt)->step();
    if (!row) return sql_fail(std::move(row.error()));
    if (!*row) return std::optional<Note>{};
    auto note = read_note_row(**stmt);
    if (!note) return sql_fail(std::move(note.error()));
    return std::optional<Note>(std::move(*note));
}

// Walks forward because a Unicode space can take several bytes and is recognised from its first
// one. kept is the end of the last byte that isn't space: for "a b" and two spaces it goes to 1,
// then 3, and stays there. Text of nothing but space gives an empty view.
std::string_view trim_end(std::string_view text) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (auto n = unicode_space_at(text, i)) {
            i += n;
            continue;
        }
        ++i;
        kept = i;
    }
    return text.substr(0, kept);
}

// The new text of a change: the body given, with a non-blank append joined after a blank line.
std::optional<std::string> changed_body(const NoteChange& change, const std::string& current) {
    // A blank append is ignored. The result may then be unset, which update_note takes as leaving
    // the body alone.
    if (!change.append || trim_unicode_space(*change.append).empty()) return change.body;
    // With both a body and an append, the append goes after the new body, not the stored one. Both
    // arms are const strings that outlive this call, so the view doesn't point into a temporary. A
    // stored "one\n" with "two" appended becomes "one\n\ntwo".
    auto base = trim_end(change.body ? *change.body : current);
    // Nothing to separate from, so the appended text starts the note without blank lines ahead of
    // it.
    if (base.empty()) return *change.append;
    return fmt::format("{}\n\n{}", base, *change.append);
}

} // namespace
// Replaces what is derived from a note: old rows go, then those parsed from the given body come
// in. The title and body passed must be the ones stored. It opens no transaction, so a caller that
// needs all or nothing, as update_note does, must hold one; a failure halfway would otherwise
// leave the note with its old rows gone and the new ones incomplete.
SqlStatus reindex_note(Connection& conn, const std::string& id, const std::string& title, const std::string& body) {
    const auto markup = parse_note_markup(body);
    // IS NOT also matches a NULL key, which != would pass over, and a key that is already right
    // causes no write.
    if (auto s = conn.execute("UPDATE notes SET title_key = ?2 WHERE id = ?1 AND title_key IS NOT ?2", id,
                              make_title_key(title));
        !s)
        return sql_fail(std::move(s.error()));
    for (std::string_view sql : {"DELETE FROM note_tags WHERE note = ?1", "DELETE FROM note_links WHERE note = ?1",
                                 "DELETE FROM note_image_refs WHERE note = ?1"}) {
        if (auto s = conn.execute(sql, id); !s) return sql_fail(std::move(s.error()));
    }
    for (const auto& tag : markup.tags) {
        if (auto s = conn.execute("INSERT OR IGNORE INTO note_tags (note, tag) VALUES (?1, ?2)", id, tag); !s)
            return sql_fail(std::move(s.error()));
    }
    // The target is stored as a key, so a link may name a note that doesn't exist yet and starts
    // to resolve once one gets that title. Two links whose titles give the same key don't fail,
    // since OR IGNORE passes over a uniqueness conflict.
    for (const auto& link : markup.links) {
        if (auto s = conn.execute("INSERT OR IGNORE INTO note_links (note, target) VALUES (?1, ?2)", id,
                                  make_title_key(link));
            !s)
            return sql_fail(std::move(s.error()));
    }
    for (const auto& image : markup.images) {
        if (auto s = conn.execute("INSERT OR IGNORE INTO note_image_refs (note, image) VALUES (?1, ?2)", id, image); !s)
            return sql_fail(std::move(s.error()));
        // A picture in use again must lose its stamp, or its old waiting time would go on running.
        // The reverse, stamping pictures this note has dropped, is left to sweep_note_images.
        if (auto s = conn.execute(
                "UPDATE note_images SET unused_since_ms = NULL WHERE name = ?1 AND unused_since_ms IS NOT NULL", image);
            !s)
            return sql_fail(std::move(s.error()));
    }
    return {};
}

// Rebuilds the derived rows of the stored notes from their titles and bodies. It stops at the
// first failure, and whether the notes done before it stay indexed depends on a transaction held
// by the caller.
SqlStatus reindex_all(Connection& conn) {
    struct Row {
        std::string id, title, body;
    };
    auto stmt = conn.prepare("SELECT id, title, body FROM notes");
    if (!stmt) return sql_fail(std::move(stmt.error()));
    // The rows are read to the end before the first write, because reindex_note can update notes,
    // and SQLite doesn't define what a running SELECT sees of changes to its own table. The bodies
    // are thus all in memory at once.
    auto rows = collect<Row>(*stmt, [](const Statement& r) -> SqlResult<Row> {
        auto id = r.get<std::string>(0);
        auto title = r.get<std::string>(1);
        auto body = r.get<std::string>(2);
        if (!id) return sql_fail(id.error());
        if (!title) return sql_fail(title.error());
        if (!body) return sql_fail(body.error());
        return Row{*id, *title, *body};
    });
    if (!rows) return sql_fail(std::move(rows.error()));
    for (const auto& row : *rows) {
        if (auto s = reindex_note(conn, row.id, row.title, row.body); !s) return s;
    }
    return {};
}

// The row and its derived rows share one transaction, so a note can't be stored without its tags
// and links.
SqlStatus insert_note(Connection& conn, const NewNoteRow& row) {
    return store::sqlite::run_in_transaction(conn, [&](Connection& c) -> SqlStatus {
        // ?6 fills both created_ms and updated_ms, so a new note starts with the two equal. The
        // title key is set here already, and the update in reindex_note then finds nothing to
        // change.
        auto inserted = c.execute(
            "INSERT INTO notes (id, title, body, site, by, created_ms, updated_ms, pinned, title_key, changed_by) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, 0, ?7, NULL)",
            row.id, row.title, row.body, row.site, row.by, row.now, make_title_key(row.title));
        if (!inserted) return sql_fail(std::move(inserted.error()));
        return reindex_note(c, row.id, row.title, row.body);
    });
}

// Points the links in other notes at the new title and gives back how many notes were changed. It
// needs the caller's transaction, since it may write to many notes and a failure has to undo them
// together with the retitle.
SqlResult<std::uint64_t> rewrite_links_after_retitle(Connection& conn, const std::string& id,
                                                     const std::string& old_key, const std::string& new_title) {
    // If another note still carries the old title, the links may mean that one, so they are left
    // as they are and the count is 0.
    auto shared = conn.query_optional<std::int64_t>("SELECT 1 FROM notes WHERE title_key = ?1 AND id != ?2 LIMIT 1",
                                                    old_key, id);
    if (!shared) return sql_fail(std::move(shared.error()));
    if (*shared) return std::uint64_t{0};
    struct Row {
        std::string id, title, body;
    };
    auto stmt = bound(conn,
                      "SELECT n.id, n.title, n.body FROM note_links l JOIN notes n ON n.id = l.note "
                      "WHERE l.target = ?1 AND n.id != ?2",
                      old_key, id);
    if (!stmt) return sql_fail(std::move(stmt.error()));
    // Collected first, because the loop below deletes and inserts rows in note_links, the table
    // this statement reads.
    auto rows = collect<Row>(**stmt, [](const Statement& r) -> SqlResult<Row> {
        auto rid = r.get<std::string>(0);
        auto title = r.get<std::string>(1);
        auto body = r.get<std::string>(2);
        if (!rid) return sql_fail(rid.error());
        if (!title) return sql_fail(title.error());
        if (!body) return sql_fail(body.error());
        return Row{*rid, *title, *body};
    });
    if (!rows) return sql_fail(std::move(rows.error()));
    std::uint64_t count = 0;
    for (const auto& row : *rows) {
        auto rewritten = rewrite_note_links(row.body, old_key, new_title);
        // A longer title can push a body over the limit: ten links that each grow by 20 bytes add
        // 200. Such a note keeps its old links and isn't counted, while the retitle still goes
        // through.
        if (!rewritten || rewritten->size() > max_note_body_bytes) continue;
        // updated_ms and changed_by stay as they were, so a retitle elsewhere doesn't bring this
        // note to the top of lists sorted by update.
        if (auto s = conn.execute("UPDATE notes SET body = ?2 WHERE id = ?1", row.id, *rewritten); !s)
            return sql_fail(std::move(s.error()));
        // Without this, note_links would still hold the old key and the retitled note would lose
        // the backlink.
        if (auto s = reindex_note(conn, row.id, row.title, *rewritten); !s) return sql_fail(std::move(s.error()));
        ++count;
    }
    return count;
}

// Applies the given parts of a change in one transaction and reports a missing note or an overlong
// body as an outcome, not an error. Both of those return before anything is written. The steps are
// ordered: the note's own row, its derived rows, then the links in other notes.
SqlResult<NoteChanged> update_note(Connection& conn, const std::string& id, const NoteChange& change) {
    auto tx = store::sqlite::Transaction::begin(conn);
    if (!tx) return sql_fail(std::move(tx.error()));
    auto current = select_note(conn, id);
    if (!current) return sql_fail(std::move(current.error()));
    if (!*current) return NoteChanged{NoteChangeOutcome::not_found, 0};
    // This copy was read before the update and keeps the old title and body, which the steps below
    // still need.
    const Note& note = **current;
    auto body = changed_body(change, note.body);
    // The limit counts bytes of the joined text, so a short append can be refused when the stored
    // body is nearly full.
    if (body && body->size() > max_note_body_bytes) return NoteChanged{NoteChangeOutcome::too_long, 0};
    // Only a new title, body or site stamps updated_ms and changed_by; pinning alone doesn't count
    // as an edit.
    if (change.title || body || change.site) {
        const bool site_changes = change.site.has_value();
        // change.site has two levels: unset keeps the site, while set but empty clears it. NULL in
        // ?5 is therefore a real value, and ?4 says whether to use it. The body can't be cleared
        // to NULL, so COALESCE is enough there.
        std::optional<std::string> new_site = site_changes ? *change.site : std::nullopt;
        auto s = conn.execute(
            "UPDATE notes SET title = ?2, body = COALESCE(?3, body), site = CASE WHEN ?4 THEN ?5 ELSE site END, "
            "updated_ms = ?6, changed_by = ?7 WHERE id = ?1",
            id, change.title.value_or(note.title), body, site_changes, new_site, change.now, change.changed_by);
        if (!s) return sql_fail(std::move(s.error()));
    }
    if (change.pinned) {
        if (auto s = conn.execute("UPDATE notes SET pinned = ?2 WHERE id = ?1", id, *change.pinned); !s)
            return sql_fail(std::move(s.error()));
    }
    const std::string& title = change.title ? *change.title : note.title;
    // A new title alone still reindexes, with the stored body. A change of only site or pin
    // touches nothing that is derived from the text.
    if (change.title || body) {
        if (auto s = reindex_note(conn, id, title, body ? *body : note.body); !s) return sql_fail(std::move(s.error()));
    }
    std::uint64_t rewritten = 0;
    if (change.title) {
        const auto old_key = make_title_key(note.title);
        // Links are matched by key, so a new title with the same key still resolves them and other
        // notes need no rewriting.
        if (make_title_key(*change.title) != old_key) {
            auto n = rewrite_links_after_retitle(conn, id, old_key, *change.title);
            if (!n) return sql_fail(std::move(n.error()));
            rewritten = *n;
        }
    }
    if (auto c = tx->commit(); !c) return sql_fail(std::move(c.error()));
    return NoteChanged{NoteChangeOutcome::updated, rewritten};
}

// Gathers a note with its outgoing links, backlinks and pictures. Links are taken from the body
// itself, backlinks and pictures from the rows reindex_note keeps.
SqlResult<std::optional<NoteDetail>> read_note_detail(Connection& conn, const std::string& id) {
    auto found = select_note(conn, id);
    if (!found) return sql_fail(std::move(found.error()));
    if (!*found) return std::optional<NoteDetail>{};
    NoteDetail detail;
    detail.note = std::move(**found);
    const Note& note = detail.note;
    // Binding to the links member keeps the whole parsed temporary alive for the loop, which is
    // what allows the titles to be moved out.
    for (auto& title : parse_note_markup(note.body).links) {
        // Several notes can share a title: the latest updated wins, then the lowest id. With no
        // match the link is still listed, but without an id.
        auto to = conn.query_optional<std::string>(
            "SELECT id FROM notes WHERE title_key = ?1 ORDER BY updated_ms DESC, id LIMIT 1", make_title_key(title));
        if (!to) return sql_fail(std::move(to.error()));
        detail.links.push_back({std::move(title), std::move(*to)});
    }
    // Backlinks go by title key as well, so two notes with the same title list the same ones, even
    // though a link opens only one of them. A note's links to itself are left out.
    auto back = bound(conn,
                      "SELECT n.id, n.title FROM note_links l JOIN notes n ON n.id = l.note "
                      "WHERE l.target = ?1 AND n.id != ?2 ORDER BY n.updated_ms DESC, n.id",
                      make_title_key(note.title), note.id);
    if (!back) return sql_fail(std::move(back.error()));
    auto backlinks = collect<NoteRef>(**back, read_ref);
    if (!backlinks) return sql_fail(std::move(backlinks.error()));
    detail.backlinks = std::move(*backlinks);
    // The inner join drops a reference to a picture that has no row, so a body may name pictures
    // that aren't listed here.
    auto pics = bound(conn,
                      "SELECT i.name, i.mime, i.bytes FROM note_image_refs r JOIN note_images i ON i.name = r.image "
                      "WHERE r.note = ?1 ORDER BY i.created_ms, i.name",
                      note.id);
    if (!pics) return sql_fail(std::move(pics.error()));
    auto images = collect<NoteImage>(**pics, [](const Statement& r) -> SqlResult<NoteImage> {
        auto name = r.get<std::string>(0);
        auto mime = r.get<std::string>(1);
        auto bytes = r.get<std::uint64_t>(2);
        if (!name) return sql_fail(name.error());
        if (!mime) return sql_fail(mime.error());
        if (!bytes) return sql_fail(bytes.error());
        return NoteImage{*name, *mime, *bytes};
    });
    if (!images) return sql_fail(std::move(images.error()));
    detail.images = std::move(*images);
    return std::optional<NoteDetail>(std::move(detail));
}

// False means no note had this id. Links to the note in other bodies keep their text and no longer
// resolve to it.
SqlResult<bool> delete_note_row(Connection& conn, const std::string& id) {
    auto n = conn.execute("DELETE FROM notes WHERE id = ?1", id);
    if (!n) return sql_fail(std::move(n.error()));
    return *n > 0;
}

SqlResult<std::vector<NoteRef>> select_note_titles(Connection& conn) {
    auto stmt = conn.cached("SELECT id, title FROM notes ORDER BY updated_ms DESC, id");
    if (!stmt) return sql_fail(std::move(stmt.error()));
    return collect<NoteRef>(**stmt, read_ref);
}

// Notes without a site don't match, since NULL equals nothing. Moving none is a success, and
// updated_ms isn't touched.
SqlStatus move_notes_site(Connection& conn, const std::string& from, const std::string& to) {
    auto n = conn.execute("UPDATE notes SET site = ?2 WHERE site = ?1", from, to);
    if (!n) return sql_fail(std::move(n.error()));
    return {};
}

namespace {

// How the search text is applied: not at all, by MATCH on the full-text index, or by LIKE patterns
// on title and body.
enum class TextFilter { none, full_text, words };

// One list statement; every outside text is bound, never written into the SQL.
SqlResult<std::vector<ListItem>> query_notes(Connection& conn, TextFilter filter, const std::string& full_text,
                                             const std::vector<std::string>& patterns,
                                             const std::optional<std::string>& site,
                                             const std::vector<std::string>& tags, NoteSort sort) {
    std::string sql = fmt::format("SELECT {}, ", note_columns);
    // Numbers the parameters as the SQL grows: ?1 is the site, then come the texts, then the tags.
    // Two patterns and one tag take ?2, ?3 and ?4. The binding below walks the same order and must
    // change along with this.
    int param = 1;
    switch (filter) {
    case TextFilter::full_text:
        // The snippet takes at most 16 tokens of column 2, without marks around the match. bm25
        // ignores column 0 and weighs column 1 ten times as much as column 2; a lower value is a
        // better match, so ascending order puts the best first.
        sql += "snippet(notes_fts, 2, '', '', '\u2026', 16), bm25(notes_fts, 0.0, 10.0, 1.0) FROM notes_fts "
               "JOIN notes n ON n.id = notes_fts.note WHERE notes_fts MATCH ?2";
        param = 2;
        break;
    case TextFilter::words:
        // NULL and 0.0 hold the places of the snippet and the rank, so rows have one layout for
        // all filters. WHERE 1 lets each condition that follows begin with AND.
        sql += "NULL, 0.0 FROM notes n WHERE 1";
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            ++param;
            // Each word has to occur, but one may be in the title and another in the body.
            sql += fmt::format(" AND (n.title LIKE ?{0} ESCAPE '\\' OR n.body LIKE ?{0} ESCAPE '\\')", param);
        }
        break;
    case TextFilter::none:
        sql += "NULL, 0.0 FROM notes n WHERE 1";
        break;
    }
    sql += " AND (?1 IS NULL OR n.site = ?1)";
    // One EXISTS per tag means a note must carry all of them, and it can't repeat a note the way a
    // join on several tags could.
    for (std::size_t i = 0; i < tags.size(); ++i)
        sql += fmt::format(" AND EXISTS (SELECT 1 FROM note_tags g WHERE g.note = n.id AND g.tag = ?{})", ++param);
    switch (sort) {
    case NoteSort::updated: sql += " ORDER BY n.pinned DESC, n.updated_ms DESC, n.id"; break;
    case NoteSort::created: sql += " ORDER BY n.pinned DESC, n.created_ms DESC, n.id"; break;
    case NoteSort::title: sql += " ORDER BY n.pinned DESC, n.title_key, n.title, n.id"; break;
    case NoteSort::relevance:
        // ORDER BY counts from one: ten note columns, the snippet as 11, the rank as 12. Pinned
        // notes don't come first here. Without full text the rank is the same for all rows, so the
        // order of updated is used.
        sql += filter == TextFilter::full_text ? " ORDER BY 12, n.updated_ms DESC, n.id"
                                               : " ORDER BY n.pinned DESC, n.updated_ms DESC, n.id";
        break;
    }
    auto stmt = conn.prepare(sql);
    if (!stmt) return sql_fail(std::move(stmt.error()));
    int index = 1;
    if (auto b = stmt->bind(index++, site); !b) return sql_fail(std::move(b.error()));
    if (filter == TextFilter::full_text) {
        if (auto b = stmt->bind_text(index++, full_text); !b) return sql_fail(std::move(b.error()));
    }
    if (filter == TextFilter::words) {
        for (const auto& p : patterns)
            if (auto b = stmt->bind_text(index++, p); !b) return sql_fail(std::move(b.error()));
    }
    for (const auto& tag : tags)
        if (auto b = stmt->bind_text(index++, tag); !b) return sql_fail(std::move(b.error()));
    return collect<ListItem>(*stmt, [](const Statement& r) -> SqlResult<ListItem> {
        auto note = read_note_row(r);
        if (!note) return sql_fail(std::move(note.error()));
        auto fts = r.get<std::optional<std::string>>(10);
        if (!fts) return sql_fail(std::move(fts.error()));
        std::string snippet;
        if (*fts) snippet = note_plain_text(**fts);
        // Stripping the markup can leave nothing, or just the ellipsis, of the matched piece. The
        // start of the body is shown then, as it is for searches without full text.
        if (snippet.empty() || snippet == "\u2026") snippet = body_snippet(note->body);
        return ListItem{std::move(note->id), std::move(note->title),      std::move(note->site),
                        std::move(note->by), std::move(note->changed_by), note->created_ms,
                        note->updated_ms,    note->pinned,                std::move(note->tags),
                        std::move(snippet)};
    });
}

} // namespace

// Joins the tags typed in the text with the separate tag filter, then picks the search. With no
// words left only tags and site filter; otherwise full text goes first and substrings follow if it
// finds nothing.
SqlResult<std::vector<ListItem>> search_notes(Connection& conn, const NoteQuery& query) {
    const auto text = std::string(trim_unicode_space(query.text.value_or("")));
    auto parsed = parse_note_query(text);
    if (query.tag) {
        auto tag = trim_unicode_space(*query.tag);
        while (!tag.empty() && tag.front() == '#') tag.remove_prefix(1);
        // " #Work" becomes "work", the form parse_note_query gives its tags. A filter of nothing
        // but # signs is dropped, and a tag already in the text isn't added twice.
        auto lowered = lower_unicode(tag);
        if (!lowered.empty() && std::find(parsed.tags.begin(), parsed.tags.end(), lowered) == parsed.tags.end())
            parsed.tags.push_back(std::move(lowered));
    }
    auto sort = query.sort;
    if (!parsed.full_text) {
        auto order = !sort || *sort == NoteSort::relevance ? NoteSort::updated : *sort;
        return query_notes(conn, TextFilter::none, {}, {}, query.site, parsed.tags, order);
    }
    auto found = query_notes(conn, TextFilter::full_text, *parsed.full_text, {}, query.site, parsed.tags,
                             sort.value_or(NoteSort::relevance));
    // Full text matches only from the start of a word, so "end" misses "backend" where the pattern
    // %end% finds it. An empty result and a failed query both go on to the substring search; the
    // failure is only logged.
    if (found && !found->empty()) return found;
    if (!found) log::debug(target, "full-text search failed; searching by text", {{"error", found.error().text()}});
    // Substring matches have no rank, so relevance turns into updated here.
    auto order = !sort || *sort == NoteSort::relevance ? NoteSort::updated : *sort;
    return query_notes(conn, TextFilter::words, {}, like_patterns(text), query.site, parsed.tags, order);
}

// An unset site counts over all notes. Tags of equal count come in order of name, which keeps the
// list steady.
SqlResult<std::vector<TagCount>> count_note_tags(Connection& conn, const std::optional<std::string>& site) {
    auto stmt = bound(conn,
                      "SELECT t.tag, COUNT(*) FROM note_tags t JOIN notes n ON n.id = t.note "
                      "WHERE (?1 IS NULL OR n.site = ?1) GROUP BY t.tag ORDER BY COUNT(*) DESC, t.tag",
                      site);
    if (!stmt) return sql_fail(std::move(stmt.error()));
    return collect<TagCount>(**stmt, [](const Statement& r) -> SqlResult<TagCount> {
        auto tag = r.get<std::string>(0);
        auto count = r.get<std::uint64_t>(1);
        if (!tag) return sql_fail(tag.error());
        if (!count) return sql_fail(count.error());
        return TagCount{*tag, *count};
    });
}

// A new picture starts as unused since now, because the note that will show it may not be saved
// yet; the sweep's waiting time covers that gap.
SqlStatus insert_note_image(Connection& conn, const NoteImage& image, std::uint64_t now) {
    auto n = conn.execute(
        "INSERT INTO note_images (name, mime, bytes, created_ms, unused_since_ms) VALUES (?1, ?2, ?3, ?4, ?4)\n"
        "ON CONFLICT (name) DO UPDATE SET unused_since_ms = CASE WHEN unused_since_ms IS NULL THEN NULL "
        "ELSE excluded.unused_since_ms END",
        image.name, image.mime, image.bytes, now);
    if (!n) return sql_fail(std::move(n.error()));
    return {};
}

SqlResult<std::optional<NoteImage>> find_note_image(Connection& conn, const std::string& name) {
    // A name of the wrong form gets the same answer as an unknown one, without a query.
    if (!is_note_image_name(name)) return std::optional<NoteImage>{};
    auto stmt = bound(conn, "SELECT mime, bytes FROM note_images WHERE name = ?1", name);
    if (!stmt) return sql_fail(std::move(stmt.error()));
    auto row = (*stmt)->step();
    if (!row) return sql_fail(std::move(row.error()));
    if (!*row) return std::optional<NoteImage>{};
    auto mime = (*stmt)->get<std::string>(0);
    auto bytes = (*stmt)->get<std::uint64_t>(1);
    if (!mime) return sql_fail(std::move(mime.error()));
    if (!bytes) return sql_fail(std::move(bytes.error()));
    return std::optional<NoteImage>(NoteImage{name, std::move(*mime), *bytes});
}

// Removes pictures that no note has referred to for keep_ms and gives back how many rows went. The
// stamps are brought up to date first, so the choice below rests on the current references.
SqlResult<std::uint64_t> sweep_note_images(Connection& conn, const fs::path& folder, std::int64_t now,
                                           std::int64_t keep_ms) {
    auto tx = store::sqlite::Transaction::begin(conn);
    if (!tx) return sql_fail(std::move(tx.error()));
    if (auto s = conn.execute("UPDATE note_images SET unused_since_ms = NULL WHERE unused_since_ms IS NOT NULL AND "
                              "name IN (SELECT image FROM note_image_refs)");
        !s)
        return sql_fail(std::move(s.error()));
    // NOT IN is never true once its subquery yields a NULL, so note_image_refs must hold no NULL
    // image or nothing would be stamped.
    if (auto s = conn.execute("UPDATE note_images SET unused_since_ms = ?1 WHERE unused_since_ms IS NULL AND "
                              "name NOT IN (SELECT image FROM note_image_refs)",
                              now);
        !s)
        return sql_fail(std::move(s.error()));
    // With a stamp of 1000 and keep_ms of 500 a picture stays at 1499 and goes at 1500. For a
    // picture in use the sum is NULL and doesn't match.
    auto stale = bound(conn, "SELECT name FROM note_images WHERE unused_since_ms + ?2 <= ?1", now, keep_ms);
    if (!stale) return sql_fail(std::move(stale.error()));
    auto names = collect<std::string>(**stale, [](const Statement& r) { return r.get<std::string>(0); });
    if (!names) return sql_fail(std::move(names.error()));
    std::uint64_t removed = 0;
    for (const auto& name : *names) {
        auto n = conn.execute("DELETE FROM note_images WHERE name = ?1", name);
        if (!n) return sql_fail(std::move(n.error()));
        removed += static_cast<std::uint64_t>(*n);
        // Files go only after the commit: if it fails, the rows still have their files. A file
        // left behind by a crash in between has no row and is set aside by tidy_note_images. The
        // name check keeps other text from becoming a path.
        if (is_note_image_name(name)) tx->remove_after_commit(folder / name);
    }
    if (auto c = tx->commit(); !c) return sql_fail(std::move(c.error()));
    return removed;
}

// Brings picture rows and files into line: files without a row are moved aside, rows without a
// file are deleted. Failures are logged, not returned. A file whose row isn't inserted yet counts
// as stray, so this shouldn't run in the middle of an upload.
void tidy_note_images(Connection& conn, const fs::path& folder) {
    auto stmt = conn.prepare("SELECT name FROM note_images");
    auto names = stmt ? collect<std::string>(*stmt, [](const Statement& r) { return r.get<std::string>(0); })
                      : SqlResult<std::vector<std::string>>(sql_fail(std::move(stmt.error())));
    if (!names) {
        log::warn(target, "couldn't list the pictures kept for notes", {{"error", names.error().text()}});
        return;
    }
    std::unordered_set<std::string> rows(names->begin(), names->end());
    std::unordered_set<std::string> present;
    std::uint64_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A missing folder counts as an empty one, so all rows are then forgotten. Any other error
    // stays in ec, which skips the loop and returns before a row is touched.
    if (ec == std::errc::no_such_file_or_directory) ec.clear();
    else if (ec) it = fs::directory_iterator();
    // Stray files are set aside rather than deleted: after a recovery from the daily copy, the
    // database moved aside may still name them.
    const fs::path aside = folder.parent_path() / "note-images.orphaned";
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (rows.contains(name)) {
            present.insert(name);
            continue;
        }
        // A code of its own, so trouble with one file doesn't end the listing that ec watches
        // over.
        std::error_code e;
        if (!it->is_regular_file(e)) continue;
        fs::create_directories(aside, e);
        // rename sets e anew, so it alone decides the count; if the folder couldn't be made, the
        // move fails and the file stays.
        fs::rename(it->path(), aside / name, e);
        if (!e) ++removed;
    }
    if (ec) {
        // Without a whole listing no file is known to be missing; forgetting rows would lose pictures.
        log::warn(target, "couldn't list the note pictures folder", {{"error", ec.message()}});
        return;
    }
    std::uint64_t forgotten = 0;
    // Reached only after a complete listing. A row that can't be deleted is logged and the rest
    // are still tried.
    for (const auto& name : rows) {
        if (present.contains(name)) continue;
        auto n = conn.execute("DELETE FROM note_images WHERE name = ?1", name);
        if (!n) {
            log::warn(target, "couldn't forget a missing note picture", {{"error", n.error().text()}});
            continue;
        }
        forgotten += static_cast<std::uint64_t>(*n);
    }
    if (removed + forgotten != 0)
        log::info(target, "tidied the pictures kept for notes", {{"removed", removed}, {"forgotten", forgotten}});
}

} // namespace wyvel::notes
