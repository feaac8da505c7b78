#pragma once
// monitor.db: the Monitor's history of traces, executions, events and groups, on its own
// database thread. Everything saved here was masked before.

#include "core/api/records/trace_records.hpp"
#include "core/monitor/canonical_filter.hpp"
#include "core/monitor/collector.hpp"
#include "core/store/monitor_opening.hpp"
#include "core/store/sqlite.hpp"
#include "core/store/store_error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::monitor {

using store::sqlite::Connection;

std::string_view history_schema();
// Brings the indexes of a file made by an earlier build to the schema's.
std::string_view history_index_changes();

// <data>/db/monitor.db, made or migrated to version 1; a damaged file is moved aside (with its
// side files) and a new one started, with a note for the user. Body files no row names go.
store::StoreResult<store::MonitorOpened> open_monitor_db(const std::filesystem::path& data_dir);

// Bodies above this live as files in monitor-blobs, named by their SHA-256.
inline constexpr std::size_t inline_body_limit = 65536;

// Saves the items in one transaction, traces before the executions that name them.
store::StoreStatus save_history_batch(Connection& conn, const std::filesystem::path& db_dir,
                                      const std::vector<HistoryItem>& items);
// The same, dropping in that one transaction what `enforce_history_cap` would; answers the rows
// dropped. The writer saves every batch so.
store::StoreResult<std::uint64_t> save_history_batch_within_cap(Connection& conn, const std::filesystem::path& db_dir,
                                                                const std::vector<HistoryItem>& items,
                                                                std::uint64_t max_bytes);

struct TraceFilter {
    std::optional<std::string> site;
    std::optional<std::int64_t> from_ms;
    std::optional<std::int64_t> to_ms;
    std::optional<std::string> route;
    std::optional<std::uint16_t> status_at_least;
    std::optional<bool> shared;
    std::optional<double> slower_than_ms;
    std::optional<std::string> kind;
    std::optional<std::uint64_t> before;
    std::uint64_t limit = 200;
};
store::StoreResult<std::vector<api::TraceSummary>> list_traces(Connection& conn, const TraceFilter& filter);
// The row of the 16 summary columns, id to page_id.
store::StoreResult<api::TraceSummary> read_trace_summary_row(const store::sqlite::Statement& stmt);

// One trace with its exchange and executions; none when no row has the id.
store::StoreResult<std::optional<TraceDetail>> load_trace(Connection& conn, const std::filesystem::path& db_dir,
                                                          std::uint64_t id);

store::StoreResult<std::vector<ExecutionDetail>> list_executions(Connection& conn, ExecutionSource source,
                                                                 const std::optional<std::string>& site,
                                                                 std::uint64_t limit);
store::StoreResult<std::optional<ExecutionDetail>> read_execution(Connection& conn, const std::string& id);
// The executions whose ids a bound statement's first column names, in its order.
store::StoreResult<std::vector<ExecutionDetail>> read_listed_executions(Connection& conn, store::sqlite::Statement& ids);

// The newest canonical lines the conditions take, newest first, at most `limit`, looking at no
// more than the newest 50,000 rows that could match. A row is judged on the fields the conditions
// name first and its whole line read only when it is taken.
store::StoreResult<std::vector<JsonMap>> scan_canonical_lines(Connection& conn, const std::optional<std::string>& site,
                                                              std::optional<std::int64_t> before_ms, std::size_t limit,
                                                              const std::vector<CanonicalCondition>& conditions);

// Every row of one site, or everything; body files no row names any more go after the commit.
store::StoreStatus clear_monitor_history(Connection& conn, const std::filesystem::path& db_dir,
                                         const std::optional<std::string>& site);

struct HistoryUsage {
    std::uint64_t bytes = 0;  // used pages of monitor.db and the body files
    std::uint64_t shared_bytes = 0;
    std::optional<std::int64_t> oldest_ms;
    std::uint64_t traces = 0;
    std::uint64_t executions = 0;
};
store::StoreResult<HistoryUsage> history_usage(Connection& conn);

// The used pages of monitor.db and the body files.
store::StoreResult<std::uint64_t> history_bytes(Connection& conn);
// Drops the oldest traces with their executions (then the oldest executions) until the history
// fits seven eighths of `max_bytes`, room for the next batch; answers the rows dropped. The
// writer calls it after every batch.
store::StoreResult<std::uint64_t> enforce_history_cap(Connection& conn, const std::filesystem::path& db_dir,
                                                      std::uint64_t max_bytes);

// Drops what is older than `keep_days` in steps of 500 rows, groups 30 days after they were last
// seen, the oldest shared traces past a fifth of `max_bytes`, then what the cap leaves no room for;
// answers the rows dropped.
store::StoreResult<std::uint64_t> prune_monitor_history(Connection& conn, const std::filesystem::path& db_dir,
                                                        std::int64_t now_ms, std::uint32_t keep_days,
                                                        std::uint64_t max_bytes);

std::string_view source_text(ExecutionSource source);

} // namespace wyvel::monitor
