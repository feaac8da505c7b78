#pragma once
// What each trace and execution counts into the groups (routes, query shapes, exceptions, jobs,
// outgoing hosts, pages, dependencies and page vitals), so that figures outlive the traces.

#include "core/monitor/trace_model.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::monitor {

enum class GroupKind { route, query, exception, job, outgoing, page, dependency, vital };
std::string_view group_kind_text(GroupKind kind);

// One counted occurrence.
struct GroupUpdate {
    std::string site;
    std::string key;
    std::string label;
    std::optional<std::string> detail;
    std::optional<std::string> sample;
    std::int64_t at_ms = 0;
    double ms = 0;
    double db_ms = 0;
    double http_ms = 0;
    double cache_ms = 0;
    std::optional<std::uint16_t> status;
    std::uint32_t extra = 0;
    std::uint32_t count = 0;  // 0 counts as 1
    bool failed = false;
    GroupKind kind = GroupKind::route;
};

std::vector<GroupUpdate> trace_groups(const TraceDetail& trace);
std::vector<GroupUpdate> joined_execution_groups(const TraceDetail& trace, const ExecutionDetail& execution);
std::vector<GroupUpdate> execution_groups(const ExecutionDetail& execution, const std::optional<Vitals>& vitals);
std::vector<GroupUpdate> event_groups(const ExecutionDetail& execution, std::int64_t at_ms,
                                      const std::optional<std::string>& sample,
                                      const std::vector<std::string>& n_plus_one);

struct DependencyTally {
    std::string label;
    std::uint32_t count = 0;
    double ms = 0;
    bool failed = false;
};
// One dependency group per key, in key order; the detail is the key's type, before its first ":".
std::vector<GroupUpdate> dependency_entries(const std::map<std::string, DependencyTally>& tallies,
                                            const std::string& site, std::int64_t at_ms,
                                            const std::optional<std::string>& sample);
std::vector<GroupUpdate> dependency_groups(const ExecutionDetail& execution, std::int64_t at_ms,
                                           const std::optional<std::string>& sample);
std::vector<GroupUpdate> page_vital_groups(const std::string& site, const std::string& path, const Vitals& vitals,
                                           std::int64_t at_ms, const std::optional<std::string>& sample, bool failed);

// The host (and port) of an outgoing call's name: its last word, without scheme and path.
std::optional<std::string> url_host_part(std::string_view name);
std::optional<std::string> last_word(std::string_view text);

} // namespace wyvel::monitor
