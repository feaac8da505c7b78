#pragma once
// What the monitor works out of a finished request: the trace's head from the proxy's record,
// event fingerprints, query findings, counters and the canonical fields, and the canonical line.

#include "core/api/canonical_filter.hpp"
#include "core/monitor/trace_model.hpp"
#include "core/proxy/monitoring/request_records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace wyvel::monitor {

struct QuerySample {
    std::string fingerprint;
    std::string binding_key;
    double ms = 0;
};

void fill_event_fingerprints(ExecutionDetail& execution);
std::vector<QuerySample> query_samples(const ExecutionDetail& execution);
std::vector<Finding> find_query_findings(const std::vector<QuerySample>& samples);

// The statement of the first event of a trace detail's executions with that fingerprint; the
// fingerprint itself when none has it.
std::string sql_for_fingerprint(const nlohmann::json& trace, std::string_view fingerprint);
// One block per finding of a trace detail's `findings`, for a reader: what ran, how often, the
// time it cost and the statement. Unknown kinds are skipped; never fails.
void write_findings_text(std::string& out, const nlohmann::json& trace);

// The path with its id-like segments as "{id}", without the query.
std::string page_path_shape(std::string_view path);
// A new trace of the recorded request and the executions under its id, finalised. Nothing is
// masked here.
TraceDetail page_kind_of_request(const proxy::RequestDetail& record, std::vector<ExecutionDetail> executions);
// The same before finalize_trace, for a record whose resource kind is known already.
TraceDetail trace_of_request(const proxy::RequestDetail& record, std::string_view kind,
                             std::vector<ExecutionDetail> executions);
// The same without the headers and bodies, for a caller that fills them as it masks them.
TraceDetail trace_without_http(const proxy::RequestDetail& record, std::string_view kind,
                               std::vector<ExecutionDetail> executions);
// Route, framework, findings and canonical fields from the trace as it stands.
void finalize_trace(TraceDetail& trace);

JsonMap canonical_fields(const TraceDetail& trace);
// A lone job, command or schedule's line.
JsonMap execution_canonical_fields(const ExecutionDetail& execution);

} // namespace wyvel::monitor
