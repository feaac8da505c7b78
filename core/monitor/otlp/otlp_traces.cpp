#include "core/monitor/otlp/otlp_traces.hpp"

#include "core/codec/json_codec.hpp"
#include "core/monitor/collector.hpp"
#include "core/monitor/held_bytes.hpp"
#include "core/monitor/text/stack_frames.hpp"

#include <algorithm>
#include <unordered_set>

namespace wyvel::monitor {
namespace {

using nlohmann::json;

constexpr std::int32_t server_kind = 2;
constexpr std::int32_t client_kind = 3;
constexpr std::int32_t producer_kind = 4;

// A string attribute, the current name first; an empty current value still wins over the older.
const std::string* string_attribute(const AttributeMap& attributes, std::string_view name,
                                    std::string_view older = {}) {
    for (auto n : {name, older}) {
        if (n.empty()) continue;
        auto found = attributes.find(std::string(n));
        if (found != attributes.end() && found->second.is_string()) return &found->second.get_ref<const std::string&>();
    }
    return nullptr;
}

const std::string* non_empty(const std::string* text) { return text && !text->empty() ? text : nullptr; }

std::string hex_of(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::uint64_t since(std::uint64_t from, std::uint64_t to) { return to > from ? to - from : 0; }

ExecutionEvent span_event(const OtlpSpan& span, std::uint64_t root_start) {
    ExecutionEvent event;
    event.offset_us = static_cast<std::int64_t>(since(root_start, span.start_time_unix_nano) / 1000);
    event.duration_us = static_cast<std::int64_t>(since(span.start_time_unix_nano, span.end_time_unix_nano) / 1000);
    const auto& a = span.attributes;
    if (auto system = non_empty(string_attribute(a, "db.system.name", "db.system"))) {
        event.kind = "query";
        auto text = non_empty(string_attribute(a, "db.query.text", "db.statement"));
        event.name = text ? *text : span.name;
        event.attrs["db.system"] = *system;
        return event;
    }
    auto method = non_empty(string_attribute(a, "http.request.method", "http.method"));
    if (span.kind == client_kind && method) {
        event.kind = "http";
        auto url = non_empty(string_attribute(a, "url.full", "http.url"));
        event.name = *method + " " + (url ? *url : span.name);
        event.status = http_status_text(a);
        if (!event.status && span.is_error) event.status = "failed";
        return event;
    }
    if (span.kind == producer_kind) {
        event.kind = "job.queued";
        event.name = span.name;
        event.status = "queued";
        return event;
    }
    event.kind = "span";
    event.name = span.name;
    if (span.is_error) event.status = "error";
    return event;
}

void add_exception_events(const OtlpSpan& span, std::uint64_t root_start, std::vector<ExecutionEvent>& events) {
    for (const auto& e : span.events) {
        if (e.name != "exception") continue;
        ExecutionEvent event;
        event.kind = "exception";
        event.offset_us = static_cast<std::int64_t>(since(root_start, e.time_unix_nano) / 1000);
        auto type = non_empty(string_attribute(e.attributes, "exception.type"));
        event.name = type ? *type : "Exception";
        auto stack = string_attribute(e.attributes, "exception.stacktrace");
        auto frames = parse_stack_trace(stack ? std::string_view(*stack) : std::string_view());
        if (!frames.empty()) {
            auto chosen = std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return f.in_app; });
            if (chosen == frames.end()) chosen = frames.begin();
            event.file = chosen->file;
            event.line = chosen->line;
        }
        if (auto message = non_empty(string_attribute(e.attributes, "exception.message"))) event.attrs["message"] = *message;
        event.attrs["trace"] = codec::encode_json(frames);
        events.push_back(std::move(event));
    }
}

using TraceEntry = std::unordered_map<std::string, PendingTrace>::iterator;

// The entry's place among the ages: at the back, unless an earlier instant is given than the
// newest one there (the clock never goes back, callers may).
void place_by_age(PendingTraces& table, TraceEntry entry) {
    const auto first_seen = entry->second.first_seen;
    auto at = table.by_age.end();
    while (at != table.by_age.begin() && std::prev(at)->first_seen > first_seen) --at;
    entry->second.age = table.by_age.insert(at, TraceAge{first_seen, &entry->first});
}

void hand_on(PendingTraces& table, TraceEntry entry, const std::string& token, std::vector<Batch>& out) {
    table.bytes -= entry->second.bytes;
    table.by_age.erase(entry->second.age);
    auto batches = assemble_otlp_trace(std::move(entry->second.spans), token);
    std::move(batches.begin(), batches.end(), std::back_inserter(out));
    table.traces.erase(entry);
}

} // namespace

std::optional<std::string> http_status_text(const AttributeMap& attributes) {
    auto found = attributes.find("http.response.status_code");
    if (found == attributes.end()) found = attributes.find("http.status_code");
    if (found == attributes.end()) return std::nullopt;
    if (found->second.is_string()) return found->second.get<std::string>();
    return found->second.dump(-1, ' ', false, json::error_handler_t::replace);
}

const OtlpSpan* find_root_span(const std::vector<OtlpSpan>& spans) {
    std::unordered_set<std::string_view> ids;
    for (const auto& span : spans) ids.insert(span.span_id);
    const OtlpSpan* root = nullptr;
    for (const auto& span : spans) {
        if (!span.parent_span_id.empty() && ids.contains(span.parent_span_id)) continue;
        if (!root) {
            root = &span;
            continue;
        }
        const bool server = span.kind == server_kind;
        const bool root_server = root->kind == server_kind;
        if (server != root_server) {
            if (server) root = &span;
        } else if (span.start_time_unix_nano < root->start_time_unix_nano) {
            root = &span;
        }
    }
    return root;
}

std::vector<Batch> assemble_otlp_trace(std::vector<OtlpSpan> spans, const std::string& token) {
    std::stable_sort(spans.begin(), spans.end(), [](const OtlpSpan& a, const OtlpSpan& b) {
        return a.start_time_unix_nano < b.start_time_unix_nano;
    });
    const OtlpSpan* root = find_root_span(spans);
    if (!root) return {};
    const auto root_start = root->start_time_unix_nano;

    Batch batch;
    batch.v = 2;
    batch.token = token;
    batch.site = site_of_resource(root->resource);
    auto& execution = batch.execution;
    execution.id = "otel:" + hex_of(root->span_id);
    execution.source = ExecutionSource::otel;
    const auto& a = root->attributes;
    auto method = non_empty(string_attribute(a, "http.request.method", "http.method"));
    auto route = non_empty(string_attribute(a, "http.route"));
    execution.name = method && route ? *method + " " + *route : root->name;
    execution.request_id = proxy_request_id(root->trace_id);
    execution.started_at_us = static_cast<double>(root_start) / 1000;
    if (auto language = non_empty(string_attribute(root->resource, "telemetry.sdk.language"))) execution.framework = *language;

    for (const auto& span : spans) {
        if (span.span_id != root->span_id) batch.events.push_back(span_event(span, root_start));
        add_exception_events(span, root_start, batch.events);
    }
    if (batch.events.size() > batch_event_limit) batch.events.resize(batch_event_limit);

    auto& end = batch.end.emplace();
    end.duration_us = static_cast<double>(since(root_start, root->end_time_unix_nano)) / 1000;
    end.status = http_status_text(a);
    if (!end.status && root->is_error) end.status = "error";
    if (route) end.route = *route;
    return {std::move(batch)};
}

std::vector<Batch> buffer_otlp_spans(PendingTraces& table, std::vector<OtlpSpan> spans,
                                     std::chrono::steady_clock::time_point now, const std::string& token) {
    // Only what this export touched can have become whole: the others' roots were looked at
    // when their spans came.
    std::vector<const std::string*> touched;
    std::unordered_set<const std::string*> seen;
    for (auto& span : spans) {
        auto [entry, added] = table.traces.try_emplace(span.trace_id);
        if (added) {
            entry->second.first_seen = now;
            place_by_age(table, entry);
        }
        if (seen.insert(&entry->first).second) touched.push_back(&entry->first);
        const auto bytes = held_bytes(span);
        entry->second.bytes += bytes;
        table.bytes += bytes;
        entry->second.spans.push_back(std::move(span));
    }
    std::vector<Batch> out;
    for (const auto* id : touched) {
        auto entry = table.traces.find(*id);
        // Arrival order picks the same root as start order: ties go to the earlier arrival.
        const OtlpSpan* root = find_root_span(entry->second.spans);
        if (root && root->kind == server_kind) hand_on(table, entry, token, out);
    }
    while (!table.by_age.empty() &&
           (table.traces.size() > PendingTraces::capacity || table.bytes > PendingTraces::byte_capacity))
        hand_on(table, table.traces.find(*table.by_age.front().trace_id), token, out);
    return out;
}

std::vector<Batch> take_stale_traces(PendingTraces& table, std::chrono::steady_clock::time_point now,
                                     const std::string& token) {
    std::vector<Batch> out;
    while (!table.by_age.empty()) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - table.by_age.front().first_seen);
        if (waited < PendingTraces::stale_after) break;
        hand_on(table, table.traces.find(*table.by_age.front().trace_id), token, out);
    }
    return out;
}

} // namespace wyvel::monitor
