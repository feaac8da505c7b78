#include "core/monitor/held_bytes.hpp"

namespace wyvel::monitor {
namespace {

// A map's or list's node beside its element: links, colour and the allocator's header.
constexpr std::size_t node_overhead = 48;

// Short strings live inside the object; only longer ones cost heap.
std::size_t heap_of(const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; }
std::size_t heap_of(const std::optional<std::string>& text) { return text ? heap_of(*text) : 0; }
// A text other traces share counts in full for each: none of them can tell what the others let go.
std::size_t heap_of(const BodyText& text) { return text ? sizeof(std::string) + heap_of(*text) : 0; }

template <class Json>
std::size_t json_heap(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        return sizeof(std::string) + heap_of(value.template get_ref<const std::string&>());
    case Json::value_t::array: {
        std::size_t n = sizeof(typename Json::array_t);
        for (const auto& item : value) n += sizeof(Json) + json_heap(item);
        return n;
    }
    case Json::value_t::object: {
        std::size_t n = sizeof(typename Json::object_t);
        for (const auto& [key, item] : value.items())
            n += node_overhead + sizeof(std::string) + key.size() + sizeof(Json) + json_heap(item);
        return n;
    }
    case Json::value_t::binary:
        return sizeof(typename Json::binary_t) + value.get_binary().size();
    default:
        return 0;
    }
}

template <class Map>
std::size_t map_bytes(const Map& map) {
    std::size_t n = 0;
    for (const auto& [key, value] : map)
        n += node_overhead + sizeof(std::string) + heap_of(key) + sizeof(value) + json_heap(value);
    return n;
}

} // namespace

std::size_t held_bytes(const JsonMap& map) { return map_bytes(map); }
std::size_t held_bytes(const AttrMap& map) { return map_bytes(map); }

std::size_t held_bytes(const OtlpSpan& span) {
    std::size_t n = sizeof(OtlpSpan) + heap_of(span.trace_id) + heap_of(span.span_id) + heap_of(span.parent_span_id) +
                    heap_of(span.name) + heap_of(span.status_message) + held_bytes(span.attributes) +
                    held_bytes(span.resource);
    for (const auto& event : span.events) n += sizeof(OtlpSpanEvent) + heap_of(event.name) + held_bytes(event.attributes);
    return n;
}

std::size_t held_bytes(const ExecutionEvent& event) {
    return sizeof(ExecutionEvent) + heap_of(event.kind) + heap_of(event.stage) + heap_of(event.fingerprint) +
           heap_of(event.name) + heap_of(event.file) + heap_of(event.status) + held_bytes(event.attrs);
}

std::size_t held_bytes(const ExecutionDetail& execution) {
    std::size_t n = sizeof(ExecutionDetail) + heap_of(execution.id) + heap_of(execution.site) + heap_of(execution.name) +
                    heap_of(execution.status) + heap_of(execution.framework) + held_bytes(execution.stages) +
                    held_bytes(execution.fields);
    for (const auto& event : execution.events) n += held_bytes(event);
    return n;
}

std::size_t held_bytes(const TraceDetail& trace) {
    std::size_t n = sizeof(TraceDetail) + heap_of(trace.site) + heap_of(trace.method) + heap_of(trace.path) +
                    heap_of(trace.route) + heap_of(trace.kind) + heap_of(trace.client_ip) + heap_of(trace.framework) +
                    held_bytes(trace.fields) + heap_of(trace.request_body.text) + heap_of(trace.response_body.text);
    for (const auto& execution : trace.executions) n += held_bytes(execution);
    for (const auto& headers : {&trace.request_headers, &trace.response_headers}) {
        for (const auto& [name, value] : *headers) n += 2 * sizeof(std::string) + heap_of(name) + heap_of(value);
    }
    n += trace.findings.size() * sizeof(Finding);
    return n;
}

} // namespace wyvel::monitor
