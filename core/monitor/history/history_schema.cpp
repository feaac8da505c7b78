#include "core/monitor/history/history_db.hpp"

namespace wyvel::monitor {

// The one schema of monitor.db, version 1. Every index is one a query here reads: each costs a
// write for every saved row.
std::string_view history_schema() {
    return R"sql(
CREATE TABLE traces (
    id INTEGER PRIMARY KEY,
    site TEXT NOT NULL,
    started_ms INTEGER NOT NULL,
    duration_ms REAL NOT NULL,
    upstream_offset_ms REAL,
    upstream_ms REAL,
    method TEXT NOT NULL,
    path TEXT NOT NULL,
    route TEXT NOT NULL,
    status INTEGER NOT NULL,
    kind TEXT NOT NULL,
    shared INTEGER NOT NULL DEFAULT 0,
    client_ip TEXT,
    framework TEXT,
    trace_id TEXT,
    page_id INTEGER,
    queries INTEGER NOT NULL DEFAULT 0,
    query_ms REAL NOT NULL DEFAULT 0,
    n_plus_one INTEGER NOT NULL DEFAULT 0,
    duplicates INTEGER NOT NULL DEFAULT 0,
    exceptions INTEGER NOT NULL DEFAULT 0,
    log_errors INTEGER NOT NULL DEFAULT 0,
    outgoing INTEGER NOT NULL DEFAULT 0,
    outgoing_ms REAL NOT NULL DEFAULT 0,
    jobs_queued INTEGER NOT NULL DEFAULT 0,
    cache_hits INTEGER NOT NULL DEFAULT 0,
    cache_misses INTEGER NOT NULL DEFAULT 0,
    mail INTEGER NOT NULL DEFAULT 0,
    js_errors INTEGER NOT NULL DEFAULT 0,
    memory_kb INTEGER,
    exception_group TEXT,
    findings TEXT NOT NULL DEFAULT '[]',
    fields TEXT NOT NULL DEFAULT '{}',
    bytes INTEGER NOT NULL DEFAULT 0
) STRICT;
-- The duration rides along, so a filter on it reads the index, not every row, newest first.
CREATE INDEX traces_by_time_duration ON traces (started_ms, duration_ms);
CREATE INDEX traces_by_site ON traces (site, started_ms);
CREATE INDEX traces_by_site_id ON traces (site, id);
CREATE INDEX traces_n_plus_one ON traces (started_ms) WHERE n_plus_one > 0;
CREATE INDEX traces_by_route ON traces (site, route, started_ms);
CREATE INDEX traces_by_status ON traces (status, started_ms);
CREATE INDEX traces_shared ON traces (started_ms) WHERE shared = 1;

CREATE TABLE trace_http (
    trace INTEGER PRIMARY KEY REFERENCES traces (id) ON DELETE CASCADE,
    request_headers TEXT NOT NULL,
    response_headers TEXT NOT NULL,
    request_body TEXT,
    request_blob TEXT,
    request_size INTEGER NOT NULL DEFAULT 0,
    request_truncated INTEGER NOT NULL DEFAULT 0,
    response_body TEXT,
    response_blob TEXT,
    response_size INTEGER NOT NULL DEFAULT 0,
    response_truncated INTEGER NOT NULL DEFAULT 0
) STRICT;
CREATE INDEX trace_http_blobs ON trace_http (request_blob, response_blob)
    WHERE request_blob IS NOT NULL OR response_blob IS NOT NULL;

CREATE TABLE executions (
    id TEXT PRIMARY KEY,
    trace INTEGER REFERENCES traces (id) ON DELETE SET NULL,
    origin_request INTEGER,
    site TEXT NOT NULL,
    source TEXT NOT NULL CHECK (source IN ('request', 'job', 'command', 'schedule', 'otel', 'browser')),
    name TEXT NOT NULL,
    started_ms INTEGER NOT NULL,
    duration_ms REAL,
    status TEXT,
    framework TEXT,
    stages TEXT NOT NULL DEFAULT '{}',
    memory_kb INTEGER,
    vitals TEXT,
    fields TEXT NOT NULL DEFAULT '{}',
    shared INTEGER NOT NULL DEFAULT 0,
    bytes INTEGER NOT NULL DEFAULT 0
) STRICT;
CREATE INDEX executions_by_time ON executions (started_ms);
CREATE INDEX executions_by_site ON executions (site, source, started_ms);
CREATE INDEX executions_by_trace ON executions (trace) WHERE trace IS NOT NULL;
-- Written as comparisons, not an IN list, which built a table of its texts for every saved row;
-- a query reads it only with this same condition.
CREATE INDEX executions_background_runs ON executions (started_ms)
    WHERE source = 'job' OR source = 'command' OR source = 'schedule';

CREATE TABLE events (
    id INTEGER PRIMARY KEY,
    execution TEXT NOT NULL REFERENCES executions (id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    kind TEXT NOT NULL,
    offset_us INTEGER,
    duration_us INTEGER,
    stage TEXT,
    fingerprint TEXT,
    name TEXT,
    file TEXT,
    line INTEGER,
    status TEXT,
    attrs TEXT NOT NULL DEFAULT '{}'
) STRICT;
CREATE INDEX events_by_execution ON events (execution, seq);
CREATE INDEX events_exceptions ON events (fingerprint) WHERE kind = 'exception';

CREATE TABLE groups (
    site TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('route', 'query', 'exception', 'job', 'outgoing', 'page', 'dependency', 'vital')),
    key TEXT NOT NULL,
    label TEXT NOT NULL,
    detail TEXT,
    first_ms INTEGER NOT NULL,
    last_ms INTEGER NOT NULL,
    sample TEXT,
    PRIMARY KEY (site, kind, key)
) STRICT, WITHOUT ROWID;
CREATE INDEX groups_by_last ON groups (last_ms);

CREATE TABLE group_hours (
    site TEXT NOT NULL,
    kind TEXT NOT NULL,
    key TEXT NOT NULL,
    hour_ms INTEGER NOT NULL,
    count INTEGER NOT NULL,
    failed INTEGER NOT NULL DEFAULT 0,
    total_ms REAL NOT NULL DEFAULT 0,
    max_ms REAL NOT NULL DEFAULT 0,
    extra INTEGER NOT NULL DEFAULT 0,
    sketch BLOB,
    s2xx INTEGER NOT NULL DEFAULT 0,
    s3xx INTEGER NOT NULL DEFAULT 0,
    s4xx INTEGER NOT NULL DEFAULT 0,
    s5xx INTEGER NOT NULL DEFAULT 0,
    db_ms REAL NOT NULL DEFAULT 0,
    http_ms REAL NOT NULL DEFAULT 0,
    cache_ms REAL NOT NULL DEFAULT 0,
    PRIMARY KEY (site, kind, key, hour_ms)
) STRICT, WITHOUT ROWID;
CREATE INDEX group_hours_by_hour ON group_hours (hour_ms);
)sql";
}

// Files made before carry indexes no query reads, one that every query event wrote to and one
// whose IN list was built for every saved row, and lack the ones the screens' reads of a full
// history need; a file with or without them reads the same.
std::string_view history_index_changes() {
    return R"sql(
DROP INDEX IF EXISTS executions_by_name;
DROP INDEX IF EXISTS events_by_fingerprint;
DROP INDEX IF EXISTS traces_by_time;
DROP INDEX IF EXISTS executions_background;
DROP INDEX IF EXISTS traces_by_trace_id;
DROP INDEX IF EXISTS traces_by_page;
DROP INDEX IF EXISTS executions_by_origin;
CREATE INDEX IF NOT EXISTS traces_by_time_duration ON traces (started_ms, duration_ms);
CREATE INDEX IF NOT EXISTS events_exceptions ON events (fingerprint) WHERE kind = 'exception';
CREATE INDEX IF NOT EXISTS traces_by_site_id ON traces (site, id);
CREATE INDEX IF NOT EXISTS traces_n_plus_one ON traces (started_ms) WHERE n_plus_one > 0;
CREATE INDEX IF NOT EXISTS executions_background_runs ON executions (started_ms)
    WHERE source = 'job' OR source = 'command' OR source = 'schedule';
)sql";
}

} // namespace wyvel::monitor
