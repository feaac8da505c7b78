#pragma once
// The recent dumps: what site code printed with dump() and dd() and the queries, views, calls,
// log lines and jobs the PHP agent shows beside them, kept in memory, bounded per kind.

#include "core/api/records/scratchpad_records.hpp"
#include "core/engine/notifications.hpp"
#include "core/monitor/wire_records.hpp"
#include "core/traffic/traffic_stats.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::monitor {

using api::Dump;

inline constexpr std::size_t dumps_per_kind = 500;
inline constexpr std::size_t dump_value_limit = 262144;

struct DumpBuffer {
    DumpBuffer();
    std::mutex lock;
    std::deque<Dump> entries;  // newest first
    std::atomic<std::uint64_t> next_id;
    std::atomic<bool> enabled = true;
    // Told of each stored dump.
    std::function<void(const Dump&)> on_dump;
};

void push_dump(DumpBuffer& buffer, Dump dump);
// A dump as clients get it: what Explain reads of a query stays in the ring.
Dump dump_for_clients(Dump dump);
// Newest first, at most `limit` of each kind, as clients get them.
std::vector<Dump> collect_ring_entries(DumpBuffer& buffer, const std::optional<std::string>& site, std::size_t limit);
void clear_dumps(DumpBuffer& buffer, const std::optional<std::string>& site);
// As clients get them.
std::vector<Dump> dumps_of_request(DumpBuffer& buffer, std::uint64_t request_id);

// The milliseconds a query dump's meta reads as "<number> ms" (blanks allowed); none for any other
// dump.
std::optional<double> query_ms_of(const Dump& dump);
// A query dump marked slow whose meta reads as milliseconds, as a slow query; none for any other dump.
std::optional<traffic::SlowQuery> slow_query_of(const Dump& dump);

inline constexpr double slow_query_notice_ms = 500;
// The notification a stored dump calls for: a query of `slow_query_notice_ms` or more, or a log
// record marked slow (an exception, by the first line of its first value); none for any other.
// `host` is the site's address.
std::optional<engine::NotificationInput> dump_notification(const Dump& dump, std::string_view host);
// The site's slow queries among the recent dumps.
std::vector<traffic::SlowQuery> slow_queries_of_site(DumpBuffer& buffer, std::string_view site);

// The dumps a batch's events make; takes each event's "text" attribute out on the way.
std::vector<Dump> derive_batch_dumps(Batch& batch);

} // namespace wyvel::monitor
