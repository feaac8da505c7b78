/*
 * Brings a database file up to a wanted schema version by running numbered SQL texts in order.
 * migrate reads the file's user_version, runs the texts after it inside one transaction, calls the
 * caller's code after entry 12, then writes the new number and commits, so tables, converted rows
 * and number change together or not at all. Order matters, as later texts alter tables that
 * earlier ones made. Entries 12 and 13 also convert rows already there: notes are copied to the
 * full-text table, and tasks get a status and a change time.
 */
#include "core/store/schema.hpp"

#include <fmt/format.h>

#include <array>

namespace wyvel::store {

namespace {

// Every ordinary table is STRICT; columns are NOT NULL unless they may hold "none". Once
// released, an entry never changes: files in the field are at every version.
constexpr std::array<std::string_view, schema_version> migrations = {
    // 1: webhook deliveries
    R"sql(
-- Webhook deliveries (ADR 0029). Kept: the last 500 per webhook, for the
-- days chosen in Settings › Webhooks; held ones until they're released.
-- A body up to 64 KiB is kept in `body`; a bigger one is a file in
-- db/blobs/ named by its SHA-256, in `body_blob`.
CREATE TABLE deliveries (
  id INTEGER PRIMARY KEY,
  webhook TEXT NOT NULL,
  received_ms INTEGER NOT NULL,
  source TEXT NOT NULL,
  method TEXT NOT NULL,
  uri TEXT NOT NULL,
  client_ip TEXT NOT NULL,
  via TEXT NOT NULL,
  event TEXT,
  event_id TEXT,
  attempt INTEGER NOT NULL,
  resent_from INTEGER,
  headers TEXT NOT NULL,
  body BLOB,
  body_blob TEXT,
  body_len INTEGER NOT NULL,
  signature TEXT NOT NULL,
  verdict TEXT NOT NULL,
  outcome TEXT NOT NULL,
  answer TEXT,
  replies TEXT NOT NULL,
  status INTEGER,
  duration_ms REAL NOT NULL
) STRICT;
CREATE INDEX deliveries_by_webhook ON deliveries (webhook, received_ms);
CREATE INDEX deliveries_held ON deliveries (webhook, id) WHERE outcome = 'held';
CREATE INDEX deliveries_by_blob ON deliveries (body_blob) WHERE body_blob IS NOT NULL;
)sql",
    // 2: task lists and terminals
    R"sql(
CREATE TABLE task_lists (
  site TEXT NOT NULL PRIMARY KEY,
  agents INTEGER NOT NULL DEFAULT 1,
  next_id INTEGER NOT NULL DEFAULT 1
) STRICT;
CREATE TABLE tasks (
  site TEXT NOT NULL REFERENCES task_lists (site) ON UPDATE CASCADE ON DELETE CASCADE,
  id TEXT NOT NULL,
  title TEXT NOT NULL,
  notes TEXT NOT NULL DEFAULT '',
  done INTEGER NOT NULL DEFAULT 0,
  position INTEGER NOT NULL DEFAULT 0,
  claimed_by TEXT,
  claimed_until_ms INTEGER,
  done_by TEXT,
  done_at_ms INTEGER,
  created_ms INTEGER NOT NULL,
  PRIMARY KEY (site, id)
) STRICT;
CREATE TABLE terminals (
  id TEXT NOT NULL PRIMARY KEY,
  site TEXT NOT NULL,
  title TEXT NOT NULL,
  cwd TEXT NOT NULL,
  cols INTEGER NOT NULL,
  rows INTEGER NOT NULL,
  started_ms INTEGER NOT NULL,
  running INTEGER NOT NULL DEFAULT 0,
  exit_code INTEGER,
  stopped_by_restart INTEGER NOT NULL DEFAULT 0
) STRICT;
CREATE INDEX terminals_by_site ON terminals (site);
)sql",
    // 3: traffic per site per minute
    R"sql(
CREATE TABLE traffic_minutes (
  site TEXT NOT NULL,
  minute_ms INTEGER NOT NULL,
  count INTEGER NOT NULL,
  errors INTEGER NOT NULL,
  p95_ms REAL,
  median_ms REAL,
  slow_queries INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (site, minute_ms)
) STRICT, WITHOUT ROWID;
)sql",
    // 4: scratchpads and their runs
    R"sql(
CREATE TABLE scratchpads (
  id TEXT NOT NULL PRIMARY KEY,
  site TEXT NOT NULL,
  title TEXT NOT NULL,
  code TEXT NOT NULL DEFAULT '',
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
) STRICT;
CREATE INDEX scratchpads_by_site ON scratchpads (site);
CREATE TABLE scratchpad_runs (
  scratchpad TEXT NOT NULL REFERENCES scratchpads (id) ON DELETE CASCADE,
  run INTEGER NOT NULL,
  started_ms INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL,
  status TEXT NOT NULL,
  message TEXT,
  code TEXT NOT NULL,
  PRIMARY KEY (scratchpad, run)
) STRICT;
)sql",
    // 5: saved API calls
    R"sql(
CREATE TABLE call_folders (
  id TEXT NOT NULL PRIMARY KEY,
  site TEXT NOT NULL,
  parent TEXT,
  name TEXT NOT NULL,
  sort INTEGER NOT NULL DEFAULT 0,
  -- the folder's shared request settings (headers, auth) as JSON
  definition TEXT NOT NULL DEFAULT '{}'
) STRICT;
CREATE INDEX call_folders_by_site ON call_folders (site);
CREATE TABLE calls (
  id TEXT NOT NULL PRIMARY KEY,
  site TEXT NOT NULL,
  folder TEXT,
  name TEXT NOT NULL,
  sort INTEGER NOT NULL DEFAULT 0,
  -- the call's request (method, address, headers, body, checks) as JSON
  definition TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
) STRICT;
CREATE INDEX calls_by_site ON calls (site);
CREATE TABLE call_environments (
  id TEXT NOT NULL PRIMARY KEY,
  site TEXT NOT NULL,
  name TEXT NOT NULL,
  vars TEXT NOT NULL DEFAULT '[]'
) STRICT;
CREATE INDEX call_environments_by_site ON call_environments (site);
CREATE TABLE call_examples (
  call TEXT NOT NULL REFERENCES calls (id) ON DELETE CASCADE,
  n INTEGER NOT NULL,
  status INTEGER NOT NULL,
  headers TEXT NOT NULL,
  body TEXT NOT NULL,
  saved_ms INTEGER NOT NULL,
  PRIMARY KEY (call, n)
) STRICT;
)sql",
    // 6: AI chats
    R"sql(
CREATE TABLE chats (
  id TEXT NOT NULL PRIMARY KEY,
  title TEXT NOT NULL,
  model TEXT,
  tainted INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
) STRICT;
CREATE INDEX chats_by_updated ON chats (updated_ms);
CREATE TABLE chat_messages (
  chat TEXT NOT NULL REFERENCES chats (id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  message TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  PRIMARY KEY (chat, seq)
) STRICT;
)sql",
    // 7: meeting notes
    R"sql(
CREATE TABLE meetings (
  id TEXT NOT NULL PRIMARY KEY,
  title TEXT NOT NULL,
  app TEXT,
  started_ms INTEGER NOT NULL,
  ended_ms INTEGER,
  ended_reason TEXT,
  far_side INTEGER NOT NULL DEFAULT 0,
  keep_transcript INTEGER NOT NULL DEFAULT 0,
  transcript_deleted_ms INTEGER
) STRICT;
CREATE INDEX meetings_by_start ON meetings (started_ms);
CREATE TABLE meeting_segments (
  meeting TEXT NOT NULL REFERENCES meetings (id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  speaker TEXT NOT NULL CHECK (speaker IN ('you', 'them')),
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (meeting, seq)
) STRICT;
CREATE TABLE meeting_summaries (
  meeting TEXT NOT NULL PRIMARY KEY REFERENCES meetings (id) ON DELETE CASCADE,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'running', 'done', 'failed', 'cancelled')),
  attempts INTEGER NOT NULL DEFAULT 0,
  model TEXT,
  parts TEXT NOT NULL DEFAULT '[]',
  summary TEXT,
  actions TEXT,
  error TEXT,
  updated_ms INTEGER NOT NULL
) STRICT;
)sql",
    // 8: notes
    R"sql(
CREATE TABLE notes (
  id TEXT NOT NULL PRIMARY KEY,
  title TEXT NOT NULL,
  body TEXT NOT NULL DEFAULT '',
  site TEXT,
  by TEXT NOT NULL DEFAULT 'you',
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
) STRICT;
CREATE INDEX notes_by_updated ON notes (updated_ms);
)sql",
    // 9: a task can wait for other tasks of its list
    R"sql(
ALTER TABLE tasks ADD COLUMN after_ids TEXT NOT NULL DEFAULT '';
)sql",
    // 10: a chat can be about one site
    R"sql(
ALTER TABLE chats ADD COLUMN site TEXT;
CREATE INDEX chats_site ON chats (site, updated_ms);
)sql",
    // 11: review comments
    R"sql(
CREATE TABLE change_comments (
  id TEXT NOT NULL PRIMARY KEY,
  site TEXT NOT NULL,
  file TEXT NOT NULL,
  line INTEGER NOT NULL,
  line_text TEXT NOT NULL,
  on_change INTEGER NOT NULL DEFAULT 1,
  head TEXT,
  body TEXT NOT NULL,
  by TEXT NOT NULL CHECK (by IN ('you', 'model')),
  kept INTEGER NOT NULL DEFAULT 1,
  state TEXT NOT NULL DEFAULT 'open' CHECK (state IN ('open', 'outdated', 'resolved')),
  created_ms INTEGER NOT NULL,
  resolved_ms INTEGER,
  resolved_by TEXT
) STRICT;
CREATE INDEX change_comments_site ON change_comments (site, file, line);
CREATE INDEX change_comments_resolved ON change_comments (resolved_ms) WHERE state = 'resolved';
)sql",
    // 12: notes: pins, tags, links, pictures and full-text search. The full-text table keeps its
    // own copy of the text: VACUUM INTO (the daily copy) may renumber the notes' row ids.
    R"sql(
ALTER TABLE notes ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0 CHECK (pinned IN (0, 1));
ALTER TABLE notes ADD COLUMN changed_by TEXT;
ALTER TABLE notes ADD COLUMN title_key TEXT NOT NULL DEFAULT '';
CREATE INDEX notes_title_key ON notes (title_key);
CREATE INDEX notes_by_created ON notes (created_ms);
CREATE TABLE note_tags (
  note TEXT NOT NULL REFERENCES notes (id) ON DELETE CASCADE,
  tag TEXT NOT NULL,
  PRIMARY KEY (note, tag)
) STRICT, WITHOUT ROWID;
CREATE INDEX note_tags_tag ON note_tags (tag);
CREATE TABLE note_links (
  note TEXT NOT NULL REFERENCES notes (id) ON DELETE CASCADE,
  target TEXT NOT NULL,
  PRIMARY KEY (note, target)
) STRICT, WITHOUT ROWID;
CREATE INDEX note_links_target ON note_links (target);
CREATE TABLE note_images (
  name TEXT NOT NULL PRIMARY KEY,
  mime TEXT NOT NULL CHECK (mime IN ('image/png', 'image/jpeg', 'image/gif', 'image/webp')),
  bytes INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  unused_since_ms INTEGER
) STRICT;
CREATE INDEX note_images_unused ON note_images (unused_since_ms) WHERE unused_since_ms IS NOT NULL;
CREATE TABLE note_image_refs (
  note TEXT NOT NULL REFERENCES notes (id) ON DELETE CASCADE,
  image TEXT NOT NULL,
  PRIMARY KEY (note, image)
) STRICT, WITHOUT ROWID;
CREATE INDEX note_image_refs_image ON note_image_refs (image);
CREATE VIRTUAL TABLE notes_fts USING fts5 ( note UNINDEXED, title, body, tokenize = 'unicode61 remove_diacritics 2' );
INSERT INTO notes_fts (note, title, body) SELECT id, title, body FROM notes;
CREATE TRIGGER notes_fts_insert AFTER INSERT ON notes BEGIN
  INSERT INTO notes_fts (note, title, body) VALUES (new.id, new.title, new.body);
END;
CREATE TRIGGER notes_fts_update AFTER UPDATE OF title, body ON notes BEGIN
  UPDATE notes_fts SET title = new.title, body = new.body WHERE note = old.id;
END;
CREATE TRIGGER notes_fts_delete AFTER DELETE ON notes BEGIN
  DELETE FROM notes_fts WHERE note = old.id;
END;
)sql",
    // 13: tasks become a board; their activity
    R"sql(
ALTER TABLE tasks ADD COLUMN status TEXT NOT NULL DEFAULT 'todo' CHECK (status IN ('todo', 'doing', 'review', 'done'));
ALTER TABLE tasks ADD COLUMN priority TEXT NOT NULL DEFAULT 'normal' CHECK (priority IN ('high', 'normal', 'low'));
ALTER TABLE tasks ADD COLUMN tags TEXT NOT NULL DEFAULT '';
ALTER TABLE tasks ADD COLUMN blocked_by TEXT;
ALTER TABLE tasks ADD COLUMN blocked_reason TEXT;
ALTER TABLE tasks ADD COLUMN blocked_ms INTEGER;
ALTER TABLE tasks ADD COLUMN added_by TEXT NOT NULL DEFAULT 'you';
ALTER TABLE tasks ADD COLUMN review_by TEXT;
ALTER TABLE tasks ADD COLUMN review_summary TEXT;
ALTER TABLE tasks ADD COLUMN review_ms INTEGER;
ALTER TABLE tasks ADD COLUMN review_workspace TEXT;
ALTER TABLE tasks ADD COLUMN archived_ms INTEGER;
ALTER TABLE tasks ADD COLUMN deleted_ms INTEGER;
ALTER TABLE tasks ADD COLUMN updated_ms INTEGER NOT NULL DEFAULT 0;
UPDATE tasks SET status = 'done' WHERE done = 1;
UPDATE tasks SET status = 'doing' WHERE done = 0 AND claimed_by IS NOT NULL AND claimed_until_ms > CAST(strftime('%s', 'now') AS INTEGER) * 1000;
UPDATE tasks SET updated_ms = COALESCE(done_at_ms, created_ms);
CREATE TABLE task_events (
  seq INTEGER PRIMARY KEY,
  site TEXT NOT NULL,
  task_id TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  by TEXT NOT NULL,
  kind TEXT NOT NULL,
  text TEXT NOT NULL DEFAULT '',
  FOREIGN KEY (site, task_id) REFERENCES tasks (site, id) ON UPDATE CASCADE ON DELETE CASCADE
) STRICT;
CREATE INDEX task_events_by_task ON task_events (site, task_id, seq);
CREATE INDEX tasks_live_claims ON tasks (claimed_until_ms) WHERE status = 'doing' AND claimed_by IS NOT NULL;
CREATE INDEX task_events_at ON task_events (at_ms);
)sql",
};

// The number lives in the database file's header and is 0 in a new file, which makes migrate start
// at entry 1. SQLite writes it as part of the surrounding transaction, so a rollback takes it back
// along with the tables.
StoreResult<int> read_version(Connection& conn) {
    return from_sql(conn.query_value<int>("PRAGMA user_version"));
}

} // namespace

// A view of the array itself, with entry n at index n - 1. The array has static storage, so the
// span and the texts stay valid for the whole run. Its length is schema_version: a raised number
// needs a text of its own, since a missing one is an empty text that runs as nothing while
// user_version still moves on. One text too many doesn't compile.
std::span<const std::string_view> migration_texts() {
    return migrations;
}

StoreStatus migrate(Connection& conn, const MigrationSteps& steps, int target) {
    auto version = read_version(conn);
    // A failed read keeps the error from_sql gave it. Nothing has been started yet, so there is
    // nothing to undo; the failures further down go through fail_with instead.
    if (!version) return store_fail(std::move(version.error()));
    // With nothing to run, no transaction is opened and the file isn't written. This also covers a
    // file past the target: at 13 with target 12 it stays at 13 and the answer is success.
    if (*version >= target) return {};

    // Puts the failures from here on under the migration kind and keeps their detail as text.
    // Failures in an entry or its step also carry the entry's number, as in "step 9: duplicate
    // column name: after_ids".
    auto fail_with = [](std::string text) { return store_fail(StoreError::migration(std::move(text))); };
    // One transaction spans all the entries, so when a run from 7 fails in entry 9, entry 8 is
    // taken back too. That works because SQLite rolls back CREATE and ALTER statements just like
    // row changes.
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return fail_with(tx.error().text());
    // Starts after the last applied entry. Running one a second time would fail on the tables or
    // columns it had already made.
    for (int entry = *version + 1; entry <= target; ++entry) {
        // The whole text goes to SQLite in one call, and its statements run in order up to the
        // first error. It can't be split at semicolons beforehand: the triggers in entry 12 have
        // semicolons between their BEGIN and END.
        if (auto s = conn.execute_batch(migrations[entry - 1]); !s)
            return fail_with(fmt::format("step {}: {}", entry, s.error().text()));
        // Only entry 12 has follow-up code. The other entries get an empty function, which the
        // test below skips, as it does when the caller left after_note_index unset. The
        // conditional yields a temporary copy, and binding it to a const reference keeps it alive
        // to the end of the loop body.
        const auto& step = entry == 12 ? steps.after_note_index : std::function<StoreStatus(Connection&)>{};
        // The step sees the schema as entry 12 left it, before entry 13 adds the board columns to
        // tasks. It works inside the open transaction, so it must neither begin nor commit one
        // itself: an early commit would make half an upgrade permanent under the old user_version.
        if (step) {
            if (auto s = step(conn); !s) return fail_with(fmt::format("step {}: {}", entry, s.error().text()));
        }
    }
    // The pragma takes no parameters, so the number is written into the text.
    if (auto s = conn.execute_batch(fmt::format("PRAGMA user_version = {}", target)); !s) return fail_with(s.error().text());
    // Until this succeeds, the file still has its old tables and its old number. When COMMIT
    // fails, Transaction::commit does the rollback itself and lets go of the connection, so tx's
    // destructor has nothing left to do.
    if (auto s = tx->commit(); !s) return fail_with(s.error().text());
    return {};
}

} // namespace wyvel::store
