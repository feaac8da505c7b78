#include "core/monitor/otlp/otlp_records.hpp"

#include "core/codec/json_codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace wyvel::monitor {
namespace {

using nlohmann::json;

const json& member(const json& object, std::string_view name) {
    static const json missing;
    if (!object.is_object()) return missing;
    auto found = object.find(name);
    return found == object.end() ? missing : *found;
}

std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// OTLP's JSON writes ids in hexadecimal; anything else gives no id.
std::string id_of(const json& value) {
    if (!value.is_string()) return {};
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() % 2 != 0) return {};
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) return {};
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

std::optional<std::uint64_t> unsigned_text(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return out;
}

std::optional<std::int64_t> signed_text(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::string digits = negative ? "-" : "";
    digits += text;
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return out;
}

// Nanosecond times come as decimal texts, or as plain non-negative integers; anything else is 0.
std::uint64_t time_of(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        return n < 0 ? 0 : static_cast<std::uint64_t>(n);
    }
    if (value.is_string()) return unsigned_text(value.get_ref<const std::string&>()).value_or(0);
    return 0;
}

const json& array_member(const json& object, std::string_view name) {
    static const json empty = json::array();
    const auto& found = member(object, name);
    return found.is_array() ? found : empty;
}

AttributeMap proto_attributes(const std::vector<otlp::KeyValue>& list) {
    AttributeMap out;
    // In order, a later key replacing an earlier: what a stable sort by key keeping the last gives.
    for (const auto& pair : list) out[pair.key] = otlp_value_from_proto(pair.value);
    return out;
}

AttributeMap proto_resource(const std::optional<otlp::Resource>& resource) {
    return resource ? proto_attributes(resource->attributes) : AttributeMap{};
}

// Values a JSON body can hold at most, counted before its tree is built: containers and separators
// outside strings, a count that is never smaller than the tree's.
constexpr std::size_t max_json_values = 1'000'000;

std::size_t json_values_at_most(std::string_view body) {
    std::size_t count = 1;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[' || c == ',' || c == ':') {
            ++count;
        }
    }
    return count;
}

Result<json> parse_document(std::string_view body) {
    if (json_values_at_most(body) > max_json_values)
        return fail(Error(fmt::format("the export holds more than {} JSON values", max_json_values),
                          std::make_error_code(std::errc::value_too_large)));
    auto parsed = codec::decode_json<json>(body);
    if (!parsed) return fail(parsed.error().detail());
    return std::move(*parsed);
}

std::string lowered(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string level_of(const std::string& text, std::int64_t number) {
    if (!text.empty()) return lowered(text);
    if (number >= 21) return "critical";
    if (number >= 17) return "error";
    if (number >= 13) return "warning";
    if (number >= 9) return "info";
    if (number >= 5) return "debug";
    if (number >= 1) return "trace";
    return "info";
}

std::string body_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

json read_any_value(const json& value) {
    if (!value.is_object()) return nullptr;
    for (std::string_view name : {"stringValue", "boolValue", "intValue", "doubleValue", "arrayValue", "kvlistValue",
                                  "bytesValue"}) {
        auto found = value.find(name);
        if (found == value.end()) continue;
        const json& v = *found;
        if (name == "intValue") {
            if (!v.is_string()) return v;
            auto n = signed_text(v.get_ref<const std::string&>());
            return n ? json(*n) : json(nullptr);
        }
        if (name == "arrayValue") {
            json out = json::array();
            for (const auto& element : array_member(v, "values")) out.push_back(read_any_value(element));
            return out;
        }
        if (name == "kvlistValue") {
            json out = json::object();
            for (auto& [key, item] : collect_otlp_attributes(member(v, "values"))) out[key] = std::move(item);
            return out;
        }
        return v;
    }
    return nullptr;
}

AttributeMap collect_otlp_attributes(const json& list) {
    AttributeMap out;
    if (!list.is_array()) return out;
    for (const auto& element : list) {
        const auto& key = member(element, "key");
        if (!key.is_string()) continue;
        out[key.get<std::string>()] = read_any_value(member(element, "value"));
    }
    return out;
}

json otlp_value_from_proto(const std::optional<otlp::AnyValue>& value) {
    using K = otlp::AnyValue::Kind;
    if (!value) return nullptr;
    switch (value->kind) {
    case K::none: return nullptr;
    case K::string: return value->text;
    case K::boolean: return value->boolean;
    case K::integer: return value->integer;
    case K::floating: return std::isfinite(value->floating) ? json(value->floating) : json(nullptr);
    case K::array: {
        json out = json::array();
        for (const auto& element : value->array) out.push_back(otlp_value_from_proto(element));
        return out;
    }
    case K::kvlist: {
        json out = json::object();
        for (auto& [key, item] : proto_attributes(value->kvlist)) out[key] = std::move(item);
        return out;
    }
    case K::bytes: {
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        out.reserve(value->text.size() * 2);
        for (unsigned char c : value->text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
    }
    return nullptr;
}

std::string site_of_resource(const AttributeMap& resource) {
    if (auto site = resource.find("wyvel.site"); site != resource.end() && site->second.is_string()) {
        auto name = site->second.get<std::string>();
        return name.empty() ? "unknown" : name;
    }
    if (auto service = resource.find("service.name"); service != resource.end() && service->second.is_string()) {
        auto name = service->second.get<std::string>();
        if (!name.empty()) return name;
    }
    return "unknown";
}

std::optional<std::uint64_t> proxy_request_id(std::string_view trace_id) {
    static constexpr std::string_view prefix("wyvel\0\0\0", 8);
    if (trace_id.size() != 16 || trace_id.substr(0, 8) != prefix) return std::nullopt;
    std::uint64_t id = 0;
    for (std::size_t i = 8; i < 16; ++i) id = (id << 8) | static_cast<unsigned char>(trace_id[i]);
    if (id == 0) return std::nullopt;
    return id;
}

Result<std::vector<OtlpSpan>> read_otlp_spans(std::string_view body, bool is_json) {
    std::vector<OtlpSpan> spans;
    if (is_json) {
        auto document = parse_document(body);
        if (!document) return fail(std::move(document.error()));
        for (const auto& rs : array_member(*document, "resourceSpans")) {
            const auto resource = collect_otlp_attributes(member(member(rs, "resource"), "attributes"));
            for (const auto& ss : array_member(rs, "scopeSpans")) {
                for (const auto& s : array_member(ss, "spans")) {
                    OtlpSpan& span = spans.emplace_back();
                    span.trace_id = id_of(member(s, "traceId"));
                    span.span_id = id_of(member(s, "spanId"));
                    span.parent_span_id = id_of(member(s, "parentSpanId"));
                    span.name = text_of(member(s, "name"));
                    if (const auto& kind = member(s, "kind"); kind.is_number_integer()) {
                        const auto k = kind.get<std::int64_t>();
                        if (k >= INT32_MIN && k <= INT32_MAX) span.kind = static_cast<std::int32_t>(k);
                    }
                    span.start_time_unix_nano = time_of(member(s, "startTimeUnixNano"));
                    span.end_time_unix_nano = time_of(member(s, "endTimeUnixNano"));
                    span.attributes = collect_otlp_attributes(member(s, "attributes"));
                    for (const auto& e : array_member(s, "events")) {
                        span.events.push_back({text_of(member(e, "name")), time_of(member(e, "timeUnixNano")),
                                               collect_otlp_attributes(member(e, "attributes"))});
                    }
                    const auto& status = member(s, "status");
                    const auto& code = member(status, "code");
                    span.is_error = code.is_number_integer() && code.get<std::int64_t>() == 2;
                    span.status_message = text_of(member(status, "message"));
                    span.resource = resource;
                }
            }
        }
        return spans;
    }
    auto decoded = otlp::decode_otlp_traces(body);
    if (!decoded) return fail(std::move(decoded.error()));
    for (auto& rs : decoded->resource_spans) {
        const auto resource = proto_resource(rs.resource);
        for (auto& ss : rs.scope_spans) {
            for (auto& s : ss.spans) {
                OtlpSpan& span = spans.emplace_back();
                span.trace_id = std::move(s.trace_id);
                span.span_id = std::move(s.span_id);
                span.parent_span_id = std::move(s.parent_span_id);
                span.name = std::move(s.name);
                span.kind = s.kind;
                span.start_time_unix_nano = s.start_time_unix_nano;
                span.end_time_unix_nano = s.end_time_unix_nano;
                span.attributes = proto_attributes(s.attributes);
                for (auto& e : s.events) span.events.push_back({std::move(e.name), e.time_unix_nano, proto_attributes(e.attributes)});
                if (s.status) {
                    span.is_error = s.status->code == 2;
                    span.status_message = std::move(s.status->message);
                }
                span.resource = resource;
            }
        }
    }
    return spans;
}

Result<std::vector<OtlpLog>> read_otlp_logs(std::string_view body, bool is_json) {
    std::vector<OtlpLog> logs;
    if (is_json) {
        auto document = parse_document(body);
        if (!document) return fail(std::move(document.error()));
        for (const auto& rl : array_member(*document, "resourceLogs")) {
            const auto resource = collect_otlp_attributes(member(member(rl, "resource"), "attributes"));
            for (const auto& sl : array_member(rl, "scopeLogs")) {
                for (const auto& r : array_member(sl, "logRecords")) {
                    OtlpLog& log = logs.emplace_back();
                    log.time_ns = time_of(member(r, "timeUnixNano"));
                    if (log.time_ns == 0) log.time_ns = time_of(member(r, "observedTimeUnixNano"));
                    log.trace_id = id_of(member(r, "traceId"));
                    const auto& number = member(r, "severityNumber");
                    const std::int64_t severity = number.is_number_integer() ? number.get<std::int64_t>() : 0;
                    log.level = level_of(text_of(member(r, "severityText")), severity);
                    log.body = body_text(read_any_value(member(r, "body")));
                    log.attributes = collect_otlp_attributes(member(r, "attributes"));
                    log.resource = resource;
                }
            }
        }
        return logs;
    }
    auto decoded = otlp::decode_otlp_logs(body);
    if (!decoded) return fail(std::move(decoded.error()));
    for (auto& rl : decoded->resource_logs) {
        const auto resource = proto_resource(rl.resource);
        for (auto& sl : rl.scope_logs) {
            for (auto& r : sl.log_records) {
                OtlpLog& log = logs.emplace_back();
                log.time_ns = r.time_unix_nano != 0 ? r.time_unix_nano : r.observed_time_unix_nano;
                log.trace_id = std::move(r.trace_id);
                log.level = level_of(r.severity_text, r.severity_number);
                log.body = body_text(otlp_value_from_proto(r.body));
                log.attributes = proto_attributes(r.attributes);
                log.resource = resource;
            }
        }
    }
    return logs;
}

RequestLogs split_log_records(std::vector<OtlpLog> logs) {
    RequestLogs out;
    for (auto& log : logs) {
        if (log.body.find("canonical-log-line") != std::string::npos || log.body.find("canonical=true") != std::string::npos)
            out.canonical_texts.push_back(log.body);
        const auto request = proxy_request_id(log.trace_id);
        if (!request) continue;
        ExecutionEvent event;
        event.kind = "log";
        if (!log.attributes.empty()) {
            json context = json::object();
            for (auto& [key, value] : log.attributes) context[key] = std::move(value);
            event.attrs["context"] = std::move(context);
        }
        event.attrs["atNs"] = log.time_ns;
        event.name = std::move(log.body);
        event.status = std::move(log.level);
        auto [entry, added] = out.by_request.try_emplace(*request);
        if (added) entry->second.site = site_of_resource(log.resource);
        entry->second.events.push_back(std::move(event));
    }
    return out;
}

bool compare_by_duration(const json& a, const json& b) {
    auto key = [](const json& record) {
        const auto& d = member(record, "durationUs");
        return d.is_number() ? d.get<double>() : 0.0;
    };
    // The total order of doubles: NaN sorts as the largest.
    auto total = [](double x) {
        std::int64_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    return total(key(a)) > total(key(b));
}

} // namespace wyvel::monitor
