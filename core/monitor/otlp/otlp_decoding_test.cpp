// OTLP bodies in both encodings: the protobuf wire reader's limits and errors, and the JSON form's
// lenient readers.
#include "core/monitor/otlp/otlp_records.hpp"
#include "core/monitor/otlp/otlp_wire.hpp"
#include "core/monitor/testing/otlp_encoder.hpp"

#include <gtest/gtest.h>

namespace wyvel::monitor {
namespace {

using testing::Proto;
using nlohmann::json;

Proto span_proto() {
    return Proto()
        .bytes(1, std::string(16, '\x01'))
        .bytes(2, std::string("\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11", 8))
        .bytes(5, "GET /orders/{id}")
        .varint(6, 2)
        .fixed64(7, 1'700'000'000'000'000'000ull)
        .fixed64(8, 1'700'000'000'250'000'000ull)
        .message(9, Proto::key_value("http.route", Proto::string_value("/orders/{id}")))
        .message(9, Proto::key_value("a", Proto::int_value(1)))
        .message(9, Proto::key_value("a", Proto::int_value(2)))
        .message(11, Proto().fixed64(1, 5).bytes(2, "exception").message(3, Proto::key_value("exception.type", Proto::string_value("E"))))
        .message(15, Proto().varint(3, 2).bytes(2, "boom"));
}

std::string traces_body(const Proto& span, const Proto& resource = Proto().message(1, Proto::key_value("service.name", Proto::string_value("shop")))) {
    return Proto().message(1, Proto().message(1, resource).message(2, Proto().message(2, span))).str();
}

TEST(OtlpWire, ReadsKeptFieldsAndSkipsEveryOtherWireType) {
    auto span = span_proto()
                    .varint(10, 3)                      // dropped count
                    .fixed32(16, 1)                     // flags
                    .bytes(3, "state")                  // trace state
                    .fixed64(99, 7)
                    .group(98, Proto().varint(1, 1).group(2, Proto().bytes(3, "x")));
    auto spans = read_otlp_spans(traces_body(span), false);
    ASSERT_TRUE(spans) << spans.error().message();
    ASSERT_EQ(spans->size(), 1u);
    const auto& s = spans->front();
    EXPECT_EQ(s.trace_id, std::string(16, '\x01'));
    EXPECT_EQ(s.span_id.size(), 8u);
    EXPECT_EQ(s.name, "GET /orders/{id}");
    EXPECT_EQ(s.kind, 2);
    EXPECT_EQ(s.start_time_unix_nano, 1'700'000'000'000'000'000ull);
    EXPECT_EQ(s.attributes.at("a"), 2);  // the last of a repeated key
    EXPECT_EQ(s.attributes.at("http.route"), "/orders/{id}");
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0].attributes.at("exception.type"), "E");
    EXPECT_TRUE(s.is_error);
    EXPECT_EQ(s.status_message, "boom");
    EXPECT_EQ(s.resource.at("service.name"), "shop");
    EXPECT_EQ(site_of_resource(s.resource), "shop");

    auto empty = read_otlp_spans("", false);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(OtlpWire, AnyValueKindsFromProtobuf) {
    auto value = [](const Proto& any) {
        auto kv = Proto().message(1, Proto::key_value("k", any));
        auto spans = read_otlp_spans(traces_body(Proto().bytes(5, "s"), kv), false);
        EXPECT_TRUE(spans) << spans.error().message();
        return spans ? spans->front().resource.at("k") : json();
    };
    EXPECT_EQ(value(Proto().bytes(7, std::string("\x0a\xff", 2))), "0aff");
    EXPECT_EQ(value(Proto().varint(2, 1)), true);
    EXPECT_EQ(value(Proto::int_value(-5)), -5);
    EXPECT_EQ(value(Proto().double_value(4, 1.5)), 1.5);
    EXPECT_TRUE(value(Proto().double_value(4, std::numeric_limits<double>::infinity())).is_null());
    EXPECT_EQ(value(Proto().message(5, Proto().message(1, Proto::string_value("x")).message(1, Proto::int_value(3)))),
              json::parse(R"(["x",3])"));
    EXPECT_EQ(value(Proto().message(6, Proto().message(1, Proto::key_value("b", Proto::int_value(1))).message(1, Proto::key_value("a", Proto::int_value(2))))),
              json::parse(R"({"a":2,"b":1})"));
    // A second member of another kind replaces the first.
    EXPECT_EQ(value(Proto::string_value("a").varint(3, 9)), 9);
    EXPECT_TRUE(value(Proto()).is_null());
}

TEST(OtlpWire, RefusesBrokenBodiesNamingWhere) {
    const auto utf8 = Proto().message(1, Proto().message(2, Proto().message(2, Proto().bytes(3, "\xff\xfe"))));
    const auto nested = [](int depth) {
        Proto value = Proto::string_value("leaf");
        for (int i = 0; i < depth; ++i) value = Proto().message(5, Proto().message(1, value));
        return traces_body(Proto().message(9, Proto::key_value("deep", value)));
    };
    const struct {
        std::string name;
        std::string body;
        bool logs;
        std::string error;  // empty: decodes
    } cases[] = {
        {"invalid UTF-8 in a log's severity text", utf8.str(), true,
         "a text is not valid UTF-8 in ExportLogsServiceRequest.resource_logs > ResourceLogs.scope_logs > "
         "ScopeLogs.log_records > LogRecord.severity_text"},
        {"a fixed64 time sent as a varint", traces_body(Proto().varint(7, 1)), false,
         "wire type 0 where 1 belongs in ExportTraceServiceRequest.resource_spans > ResourceSpans.scope_spans > "
         "ScopeSpans.spans > Span.start_time_unix_nano"},
        {"a length past the end", Proto().raw("\x0a\x05\x0a").str(), false,
         "a length of 5 bytes runs past the 1 left in ExportTraceServiceRequest.resource_spans"},
        {"wire type 6", Proto().raw("\x0e").str(), false, "wire type 6 is unknown in ExportTraceServiceRequest"},
        {"field number 0", Proto().raw(std::string("\x00\x01", 2)).str(), false, "field number 0 is not allowed in ExportTraceServiceRequest"},
        {"a group that never ends", Proto().raw("\x1b\x08\x01").str(), false,
         "the group of field 3 has no end in ExportTraceServiceRequest > group"},
        {"a truncated key", Proto().raw("\x80").str(), false, "a field key runs past the end in ExportTraceServiceRequest"},
        {"arrays 90 deep", nested(45), false, ""},
        {"arrays past 100 deep", nested(50), false, "messages nested deeper than 100 levels"},
    };
    for (const auto& c : cases) {
        std::string error;
        if (c.logs) {
            auto logs = otlp::decode_otlp_logs(c.body);
            if (!logs) error = logs.error().message();
        } else {
            auto traces = otlp::decode_otlp_traces(c.body);
            if (!traces) error = traces.error().message();
        }
        if (c.error.empty()) EXPECT_EQ(error, "") << c.name;
        else EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
    }
}

// Tiny messages and tiny JSON values would decode to records many times the body's size.
TEST(OtlpWire, ABodyOfTinyRecordsIsRefusedBeforeItsTreeGrows) {
    std::string many_resources;
    for (std::size_t i = 0; i < otlp::max_messages; ++i) many_resources += std::string_view("\x0a\x00", 2);
    auto decoded = otlp::decode_otlp_traces(many_resources);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().message().starts_with("more than 400000 messages")) << decoded.error().message();
    // Too large, not broken: the sender is told to send less.
    EXPECT_EQ(decoded.error().code(), std::errc::value_too_large);
    EXPECT_TRUE(otlp::decode_otlp_traces(many_resources.substr(2)));

    std::string values = "[";
    for (int i = 0; i < 1'000'000; ++i) values += "0,";
    values += "0]";
    auto spans = read_otlp_spans(values, true);
    ASSERT_FALSE(spans);
    EXPECT_EQ(spans.error().message(), "the export holds more than 1000000 JSON values");
    EXPECT_EQ(spans.error().code(), std::errc::value_too_large);
    EXPECT_FALSE(otlp::decode_otlp_traces("\x0a\x05"));
    EXPECT_NE(otlp::decode_otlp_traces("\x0a\x05").error().code(), std::errc::value_too_large);
    EXPECT_TRUE(read_otlp_spans(R"({"resourceSpans":[],"note":"[,,,:{"})", true));
}

TEST(OtlpJson, SpansDegradeFieldByField) {
    const auto body = R"({"resourceSpans":[{"resource":{"attributes":[{"key":"wyvel.site","value":{"intValue":"5"}},
        {"key":"service.name","value":{"stringValue":"shop"}}]},
      "scopeSpans":[{"spans":[
        {"traceId":"ABCDabcd000000000000000000000000","spanId":"0102030405060708","kind":2,"name":"n",
         "startTimeUnixNano":"17","endTimeUnixNano":17,"status":{"code":2,"message":"m"},
         "attributes":[{"key":"a","value":{"stringValue":"x"}},{"key":"a","value":{"intValue":"42"}},{"key":5},{"key":"nv"},
                       {"key":"bad","value":{"intValue":"4x2"}},{"key":"b64","value":{"bytesValue":"Cv8="}},
                       {"key":"both","value":{"stringValue":"a","intValue":"1"}},{"key":"arr","value":{"arrayValue":{}}}],
         "events":[{"name":"exception","timeUnixNano":"+17"},{"timeUnixNano":"-17"}]},
        {"traceId":"abc","spanId":"zz","kind":"SPAN_KIND_SERVER","startTimeUnixNano":"18446744073709551616",
         "endTimeUnixNano":1.5,"status":{"code":"STATUS_CODE_ERROR"}},
        7]}]}]})";
    auto spans = read_otlp_spans(body, true);
    ASSERT_TRUE(spans) << spans.error().message();
    ASSERT_EQ(spans->size(), 3u);
    const auto& a = (*spans)[0];
    EXPECT_EQ(a.trace_id.substr(0, 4), std::string("\xab\xcd\xab\xcd", 4));
    EXPECT_EQ(a.kind, 2);
    EXPECT_EQ(a.start_time_unix_nano, 17u);
    EXPECT_EQ(a.end_time_unix_nano, 17u);
    EXPECT_TRUE(a.is_error);
    EXPECT_EQ(a.attributes.at("a"), 42);
    EXPECT_FALSE(a.attributes.contains("5"));
    EXPECT_TRUE(a.attributes.at("nv").is_null());
    EXPECT_TRUE(a.attributes.at("bad").is_null());
    EXPECT_EQ(a.attributes.at("b64"), "Cv8=");
    EXPECT_EQ(a.attributes.at("both"), "a");
    EXPECT_EQ(a.attributes.at("arr"), json::array());
    ASSERT_EQ(a.events.size(), 2u);
    EXPECT_EQ(a.events[0].time_unix_nano, 17u);
    EXPECT_EQ(a.events[1].time_unix_nano, 0u);
    EXPECT_EQ(site_of_resource(a.resource), "shop");  // a wyvel.site that isn't a string
    const auto& b = (*spans)[1];
    EXPECT_TRUE(b.trace_id.empty());
    EXPECT_TRUE(b.span_id.empty());
    EXPECT_EQ(b.kind, 0);
    EXPECT_EQ(b.start_time_unix_nano, 0u);
    EXPECT_EQ(b.end_time_unix_nano, 0u);
    EXPECT_FALSE(b.is_error);
    EXPECT_TRUE((*spans)[2].name.empty());

    EXPECT_TRUE(read_otlp_spans("{}", true)->empty());
    EXPECT_FALSE(read_otlp_spans("{", true));
    EXPECT_EQ(site_of_resource({{"wyvel.site", ""}, {"service.name", "shop"}}), "unknown");
}

TEST(OtlpLogs, LevelsBodiesAndTheSplit) {
    const auto body = R"({"resourceLogs":[
      {"resource":{"attributes":[{"key":"wyvel.site","value":{"stringValue":"shop"}}]},"scopeLogs":[{"logRecords":[
        {"severityText":"ERROR","severityNumber":9,"body":{"stringValue":"first"},"traceId":"777976656C000000000000000000002A",
         "timeUnixNano":"1700000000000000001","attributes":[{"key":"user","value":{"intValue":"7"}}]},
        {"severityNumber":22,"body":{"kvlistValue":{"values":[{"key":"b","value":{"boolValue":true}}]}},
         "timeUnixNano":"-5","observedTimeUnixNano":"9","traceId":"777976656C000000000000000000002A"},
        {"severityNumber":0,"body":{"stringValue":"canonical=true route=/x"},"traceId":"777976656C000000000000000000002"},
        5]}]},
      {"resource":{"attributes":[{"key":"wyvel.site","value":{"stringValue":"other"}}]},"scopeLogs":[{"logRecords":[
        {"severityNumber":13,"body":{"stringValue":"canonical-log-line x=1"},"traceId":"777976656C000000000000000000002A"}]}]}]})";
    auto logs = read_otlp_logs(body, true);
    ASSERT_TRUE(logs) << logs.error().message();
    ASSERT_EQ(logs->size(), 5u);
    EXPECT_EQ((*logs)[0].level, "error");
    EXPECT_EQ((*logs)[0].time_ns, 1700000000000000001u);
    EXPECT_EQ((*logs)[1].level, "critical");
    EXPECT_EQ((*logs)[1].body, R"({"b":true})");
    EXPECT_EQ((*logs)[1].time_ns, 9u);
    EXPECT_EQ((*logs)[2].level, "info");
    EXPECT_TRUE((*logs)[2].trace_id.empty());
    EXPECT_EQ((*logs)[3].level, "info");
    EXPECT_EQ((*logs)[4].level, "warning");

    auto split = split_log_records(std::move(*logs));
    EXPECT_EQ(split.canonical_texts, (std::vector<std::string>{"canonical=true route=/x", "canonical-log-line x=1"}));
    ASSERT_EQ(split.by_request.size(), 1u);
    const auto& entry = split.by_request.at(42);
    EXPECT_EQ(entry.site, "shop");  // the first record's site
    ASSERT_EQ(entry.events.size(), 3u);
    EXPECT_EQ(entry.events[0].kind, "log");
    EXPECT_EQ(entry.events[0].name, "first");
    EXPECT_EQ(entry.events[0].status, "error");
    EXPECT_EQ(entry.events[0].attrs.at("context"), json::parse(R"({"user":7})"));
    EXPECT_FALSE(entry.events[1].attrs.contains("context"));
    EXPECT_EQ(entry.events[1].attrs.at("atNs"), 9);

    auto proto = Proto().message(
        1, Proto().message(2, Proto().message(2, Proto().varint(2, 17).bytes(9, std::string("wyvel\0\0\0\0\0\0\0\0\0\0\x01", 16)))));
    auto from_proto = read_otlp_logs(proto.str(), false);
    ASSERT_TRUE(from_proto);
    EXPECT_EQ(from_proto->at(0).level, "error");
    EXPECT_EQ(proxy_request_id(from_proto->at(0).trace_id), 1u);
    EXPECT_EQ(proxy_request_id(std::string("wyvel\0\0\0\0\0\0\0\0\0\0\0", 16)), std::nullopt);
}

TEST(OtlpJson, SlowestFirst) {
    std::vector<json> records = {json::parse(R"({"durationUs":5})"), json::parse(R"({"name":"none"})"),
                                 json::parse(R"({"durationUs":12})"), json::parse(R"({"durationUs":"9"})")};
    std::stable_sort(records.begin(), records.end(), compare_by_duration);
    EXPECT_EQ(records[0]["durationUs"], 12);
    EXPECT_EQ(records[1]["durationUs"], 5);
    EXPECT_EQ(records[2]["name"], "none");
    EXPECT_EQ(records[3]["durationUs"], "9");
}

} // namespace
} // namespace wyvel::monitor
