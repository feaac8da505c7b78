#include "core/codec/json_codec.hpp"
#include "core/codec/widened_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::codec {
namespace {

// Small records shaped like the collector's and the API's bodies.

enum class Kind { request, job, command, schedule, otel, browser };
BOOST_DESCRIBE_ENUM(Kind, request, job, command, schedule, otel, browser)

enum class Key { fn, control_option, ctrl_win, custom };
BOOST_DESCRIBE_ENUM(Key, fn, control_option, ctrl_win, custom)

enum class Only { alone };
BOOST_DESCRIBE_ENUM(Only, alone)

struct Execution {
    std::string id;
    Kind source = Kind::request;
    std::optional<std::uint64_t> request_id;
    std::optional<double> started_at_us;
    bool operator==(const Execution&) const = default;
};
BOOST_DESCRIBE_STRUCT(Execution, (), (id, source, request_id, started_at_us))

struct Event {
    std::string kind;
    std::optional<std::int64_t> offset_us;
    std::optional<std::uint32_t> line;
    std::map<std::string, nlohmann::json> attrs;
    bool operator==(const Event&) const = default;
};
BOOST_DESCRIBE_STRUCT(Event, (), (kind, offset_us, line, attrs))

struct End {
    std::optional<double> duration_us;
    std::optional<nlohmann::json> user_id;
    bool operator==(const End&) const = default;
};
BOOST_DESCRIBE_STRUCT(End, (), (duration_us, user_id))

struct Batch {
    std::uint32_t v = 0;
    std::string token;
    std::string site;
    Execution execution;
    std::vector<Event> events;
    std::optional<End> end;
    std::map<std::string, nlohmann::json> fields;
    bool operator==(const Batch&) const = default;
};
BOOST_DESCRIBE_STRUCT(Batch, (), (v, token, site, execution, events, end, fields))

struct Query {
    std::string sql;
    std::optional<RawJson> bindings;
    std::optional<std::uint16_t> port;
    bool operator==(const Query&) const = default;
};
BOOST_DESCRIBE_STRUCT(Query, (), (sql, bindings, port))

struct Dump {
    std::uint64_t id = 0;
    std::string site;
    std::uint32_t line = 0;
    std::vector<std::string> values;
    bool slow = false;
    std::optional<Query> query;
    bool operator==(const Dump&) const = default;
};
BOOST_DESCRIBE_STRUCT(Dump, (), (id, site, line, values, slow, query))

struct Chosen {
    std::string id;
    std::string digest;
};
BOOST_DESCRIBE_STRUCT(Chosen, (), (id, digest))

struct ImportBody {
    Kind source = Kind::request;
    std::vector<Chosen> chosen;
};
BOOST_DESCRIBE_STRUCT(ImportBody, (), (source, chosen))

struct Prefs {
    std::optional<std::string> editor;
    bool keep_running_on_quit = true;
    Key key = Key::fn;
    std::vector<std::string> pinned_sites;
    std::string type_;
    bool operator==(const Prefs&) const = default;
};
BOOST_DESCRIBE_STRUCT(Prefs, (), (editor, keep_running_on_quit, key, pinned_sites, type_))

struct Ints {
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int8_t i8 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    double f64 = 0;
};
BOOST_DESCRIBE_STRUCT(Ints, (), (u8, u16, u32, u64, i8, i32, i64, f64))

struct Renamed {
    std::string kind;
    Only only = Only::alone;
    std::optional<std::string> note;
    std::uint32_t count = 7;
    std::vector<Chosen> items;
};
BOOST_DESCRIBE_STRUCT(Renamed, (), (kind, only, note, count, items))

struct Holder {
    nlohmann::json value;
    std::optional<RawJson> raw;
    std::map<std::string, std::uint32_t> counts;
};
BOOST_DESCRIBE_STRUCT(Holder, (), (value, raw, counts))

struct PinnedBody {
    std::string site;
    bool pinned = false;
};
BOOST_DESCRIBE_STRUCT(PinnedBody, (), (site, pinned))

struct Only1 {
    std::optional<std::string> command;
};
BOOST_DESCRIBE_STRUCT(Only1, (), (command))

struct Absent {
    std::string site;
    std::optional<std::string> note;
    std::uint32_t line = 0;
};
BOOST_DESCRIBE_STRUCT(Absent, (), (site, note, line))

enum class Side { left, right };
BOOST_DESCRIBE_ENUM(Side, left, right)

struct Pair2 {
    Side side = Side::left;
};
BOOST_DESCRIBE_STRUCT(Pair2, (), (side))

} // namespace

template <>
struct Options<PinnedBody> {
    static constexpr FieldOption fields[] = {{.member = "site", .required = true}, {.member = "pinned", .required = true}};
};
template <>
struct Options<Execution> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "source", .required = true},
        {.member = "request_id", .left_off = true},
        {.member = "started_at_us", .left_off = true},
    };
};
template <>
struct Options<Batch> {
    static constexpr FieldOption fields[] = {
        {.member = "v", .required = true},
        {.member = "site", .required = true},
        {.member = "execution", .required = true},
        {.member = "end", .left_off = true},
    };
};
template <>
struct Options<Query> {
    static constexpr FieldOption fields[] = {{.member = "sql", .required = true}};
};
template <>
struct Options<Chosen> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true}, {.member = "digest", .required = true}};
};
template <>
struct Options<ImportBody> {
    static constexpr FieldOption fields[] = {{.member = "source", .required = true}};
};
template <>
struct Options<Renamed> {
    static constexpr FieldOption fields[] = {
        {.member = "kind", .name = "type"},
        {.member = "note", .omit_default = true},
        {.member = "count", .omit_default = true},
        {.member = "items", .omit_default = true},
    };
};
template <>
struct Options<Absent> {
    static constexpr bool short_array_is_absence = true;
    static constexpr FieldOption fields[] = {{.member = "line", .required = true}};
};
template <>
struct Options<Only> {
    static constexpr VariantOption variants[] = {{.enumerator = "alone", .name = "ALONE"}};
};

namespace {

template <class T>
std::string error_of(std::string_view text) {
    auto r = decode_json<T>(text);
    if (r) return "ok";
    return r.error().detail();
}

template <class T>
std::string value_error_of(std::string_view text) {
    auto r = decode_json_value<T>(nlohmann::json::parse(text));
    if (r) return "ok";
    return r.error().detail();
}

TEST(JsonCodec, AbsentMembersTakeTheirDefaults) {
    auto batch = decode_json<Batch>(R"({"v":1,"site":"a","execution":{"id":"e","source":"job"}})");
    ASSERT_TRUE(batch) << batch.error().detail();
    EXPECT_EQ(batch->v, 1u);
    EXPECT_EQ(batch->token, "");
    EXPECT_EQ(batch->execution.source, Kind::job);
    EXPECT_FALSE(batch->execution.request_id);
    EXPECT_TRUE(batch->events.empty());
    EXPECT_FALSE(batch->end);
    EXPECT_TRUE(batch->fields.empty());

    auto prefs = decode_json<Prefs>("{}");
    ASSERT_TRUE(prefs);
    EXPECT_EQ(*prefs, Prefs{});
    EXPECT_TRUE(prefs->keep_running_on_quit);

    EXPECT_EQ(*decode_json<Dump>("{}"), Dump{});
    EXPECT_TRUE(decode_json<Ints>("[]"));
}

TEST(JsonCodec, RequiredNullAndAbsence) {
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {R"({"site":"a","execution":{"id":"e","source":"job"}})", "missing field `v` at line 1 column 50"},
        {R"({"v":1,"site":"a","execution":{"id":"e"}})", "execution: missing field `source` at line 1 column 40"},
        {R"({"v":1,"site":"a","execution":{"id":"e","source":"job"},"end":null,"token":"t"})", "ok"},
        {R"({"v":null,"site":"a","execution":{"id":"e","source":"job"}})",
         "v: invalid type: null, expected u32 at line 1 column 9"},
        {R"({"v":1,"site":"a","token":null,"execution":{"id":"e","source":"job"}})",
         "token: invalid type: null, expected a string at line 1 column 30"},
        {R"({"v":1,"site":"a","execution":null})", "execution: invalid type: null, expected struct Execution at line 1 column 34"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Batch>(c.text), c.want) << c.text;
    EXPECT_EQ(error_of<Dump>(R"({"line":null})"), "line: invalid type: null, expected u32 at line 1 column 12");
    EXPECT_EQ(*decode_json<Dump>(R"({"query":null})"), Dump{});
}

TEST(JsonCodec, UnknownMembersAreSkippedAndKnownOnesMayNotRepeat) {
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    auto dump = decode_json<Dump>(R"({"extra":{"a":[1,{"b":null}]},"id":3,"more":)" + deep + R"(,"more":1})");
    ASSERT_TRUE(dump) << dump.error().detail();
    EXPECT_EQ(dump->id, 3u);

    EXPECT_EQ(error_of<Dump>(R"({"site":"a","site":"a"})"), "duplicate field `site` at line 1 column 18");
    // A skipped value is still checked; the path names it.
    EXPECT_EQ(error_of<Dump>(R"({"extra":[1,]})"), "extra: trailing comma at line 1 column 13");
    // Matching is exact.
    auto prefs = decode_json<Prefs>(R"({"KeepRunningOnQuit":false,"keep_running_on_quit":false})");
    ASSERT_TRUE(prefs);
    EXPECT_TRUE(prefs->keep_running_on_quit);
}

TEST(JsonCodec, ArrayForm) {
    auto from_array = decode_json<Batch>(R"([2,"tok","site",["e","otel"]])");
    auto from_object =
        decode_json<Batch>(R"({"v":2,"token":"tok","site":"site","execution":{"id":"e","source":"otel"}})");
    ASSERT_TRUE(from_array) << from_array.error().detail();
    ASSERT_TRUE(from_object);
    EXPECT_EQ(*from_array, *from_object);

    struct Case {
        std::string text;
        ErrorKind kind;
        std::string want;
    };
    const Case batches[] = {
        // A required member may not be left off; the length is its position.
        {R"([2,"tok"])", ErrorKind::data, "invalid length 2, expected struct Batch with 7 elements at line 1 column 9"},
        {R"([])", ErrorKind::data, "invalid length 0, expected struct Batch with 7 elements at line 1 column 2"},
        {R"([2,"tok","site",["e","otel"],[],null,{}])", ErrorKind::data, ""},
        // One element past the last member is broken text, not a wrong record.
        {R"([2,"tok","site",["e","otel"],[],null,{}, 8])", ErrorKind::syntax, "trailing characters at line 1 column 42"},
        {R"([2,"tok","site",["e","otel"],[],null,{},])", ErrorKind::syntax, "trailing comma at line 1 column 41"},
    };
    for (const auto& c : batches) {
        auto r = decode_json<Batch>(c.text);
        if (c.want.empty()) {
            EXPECT_TRUE(r) << c.text << ": " << r.error().detail();
            continue;
        }
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
        EXPECT_EQ(r.error().detail(), c.want) << c.text;
    }
    EXPECT_EQ(error_of<Query>(R"([])"), "invalid length 0, expected struct Query with 3 elements at line 1 column 2");
    // Defaulted members may be left off, an optional one not unless marked so: the length names
    // the position of the first member that had to be there.
    EXPECT_EQ(error_of<Dump>(R"([])"), "invalid length 5, expected struct Dump with 6 elements at line 1 column 2");
    EXPECT_EQ(error_of<Dump>(R"([1,"s",null])"), "[2]: invalid type: null, expected u32 at line 1 column 11");
    EXPECT_EQ(*decode_json<Dump>(R"([0,"",0,[],false,null])"), Dump{});
    EXPECT_EQ(error_of<Only1>(R"([])"), "invalid length 0, expected struct Only1 with 1 element at line 1 column 2");
    // Records whose array ends count the rest as absent.
    EXPECT_EQ(error_of<Absent>(R"(["s"])"), "missing field `line` at line 1 column 5");
    EXPECT_EQ(error_of<Absent>(R"(["s",null,1])"), "ok");
    EXPECT_EQ(error_of<Only1>(R"([null])"), "ok");
}

TEST(JsonCodec, Enums) {
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {R"({"source":"otel"})", "ok"},
        {R"({"source":{"otel":null}})", "ok"},
        {R"({"source":"Request"})",
         "source: unknown variant `Request`, expected one of `request`, `job`, `command`, `schedule`, `otel`, "
         "`browser` at line 1 column 19"},
        {R"({"source":{"nope":null}})", "source: unknown variant `nope`, expected one of `request`, `job`, "
                                        "`command`, `schedule`, `otel`, `browser` at line 1 column 17"},
        {R"({"source":{"otel":1}})", "source: invalid type: integer `1`, expected unit variant at line 1 column 19"},
        // Text that can't be an enum is a syntax error.
        {R"({"source":{}})", "source: expected value at line 1 column 12"},
        {R"({"source":{"otel":null,"job":null}})", "source: expected value at line 1 column 28"},
        {R"({"source":3})", "source: expected value at line 1 column 10"},
        {R"({"source":null})", "source: expected value at line 1 column 10"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<ImportBody>(c.text), c.want) << c.text;
    EXPECT_EQ(decode_json<ImportBody>(R"({"source":3})").error().kind, ErrorKind::syntax);
    // A parsed value has no syntax left to break: its texts are data errors.
    EXPECT_EQ(value_error_of<ImportBody>(R"({"source":3})"), "source: invalid type: integer `3`, expected string or map");
    EXPECT_EQ(value_error_of<ImportBody>(R"({"source":{}})"), "source: invalid value: map, expected map with a single key");
    EXPECT_EQ(error_of<Pair2>(R"({"side":"top"})"), "side: unknown variant `top`, expected `left` or `right` at line 1 column 13");

    EXPECT_EQ(decode_json<Prefs>(R"({"key":"ctrlWin"})")->key, Key::ctrl_win);
    EXPECT_EQ(decode_json<Prefs>(R"({"key":"controlOption"})")->key, Key::control_option);
    EXPECT_EQ(error_of<Renamed>(R"({"only":"alone"})"),
              "only: unknown variant `alone`, expected `ALONE` at line 1 column 15");
    EXPECT_EQ(write_json(Key::control_option), R"("controlOption")");
    EXPECT_EQ(write_json(Only::alone), R"("ALONE")");
}

// The client's readers count a column in bytes, the API's refusals in characters.
TEST(JsonCodec, ClientReadersCountColumnsInBytes) {
    struct Column {
        std::string text;
        std::string reader, detail;
    };
    const Column columns[] = {
        {R"({"id":"ééé","digest":1})", "invalid type: integer `1`, expected a string at line 1 column 25",
         "digest: invalid type: integer `1`, expected a string at line 1 column 22"},
        {"{\"id\":\"\xF0\x9F\x98\x80\",\n \"digest\":x}", "expected value at line 2 column 11",
         "digest: expected value at line 2 column 11"},
        {R"({"id":"é","digest":"d"} é)", "trailing characters at line 1 column 26", "trailing characters at line 1 column 25"},
        {R"({"id":"é")", "EOF while parsing an object at line 1 column 10", "EOF while parsing an object at line 1 column 9"},
        // An array or object where another kind is due is placed at its bracket.
        {R"({"id":["x"],"digest":"d"})", "invalid type: sequence, expected a string at line 1 column 7",
         "id: invalid type: sequence, expected a string at line 1 column 6"},
        {R"({"id":"é","digest":{}})", "invalid type: map, expected a string at line 1 column 21",
         "digest: invalid type: map, expected a string at line 1 column 19"},
        {"{\"id\":\"x\",\n \"digest\": [1]}", "invalid type: sequence, expected a string at line 2 column 12",
         "digest: invalid type: sequence, expected a string at line 2 column 11"},
    };
    for (const auto& c : columns) {
        auto read = decode_json<Chosen>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().reader_text(), c.reader) << c.text;
        EXPECT_EQ(read.error().detail(), c.detail) << c.text;
    }
    // A value that can't be an enum is refused at its first byte, which the client's column counts.
    const Column enums[] = {
        {R"({"source":3})", "expected value at line 1 column 11", "source: expected value at line 1 column 10"},
        {R"({"source":null})", "expected value at line 1 column 11", "source: expected value at line 1 column 10"},
        {R"({"source":{}})", "expected value at line 1 column 12", "source: expected value at line 1 column 12"},
    };
    for (const auto& c : enums) {
        auto read = decode_json<ImportBody>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().reader_text(), c.reader) << c.text;
        EXPECT_EQ(read.error().detail(), c.detail) << c.text;
    }
}

TEST(JsonCodec, WrongTypes) {
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {R"({"slow":"yes"})", "slow: invalid type: string \"yes\", expected a boolean at line 1 column 13"},
        {R"({"site":5})", "site: invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"site":true})", "site: invalid type: boolean `true`, expected a string at line 1 column 12"},
        {R"({"site":[1]})", "site: invalid type: sequence, expected a string at line 1 column 8"},
        {R"({"values":{}})", "values: invalid type: map, expected a sequence at line 1 column 10"},
        {R"({"values":["a",null]})", "values[1]: invalid type: null, expected a string at line 1 column 19"},
        {R"({"query":"select"})",
         "query: invalid type: string \"select\", expected struct Query at line 1 column 17"},
        {R"({"site":"a\"\n"})", "ok"},
        {R"({"id":"1"})", "id: invalid type: string \"1\", expected u64 at line 1 column 9"},
        {R"("dump")", "invalid type: string \"dump\", expected struct Dump at line 1 column 6"},
        {R"(12)", "invalid type: integer `12`, expected struct Dump at line 1 column 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Dump>(c.text), c.want) << c.text;
    EXPECT_EQ(error_of<std::vector<Dump>>("{}"), "invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(*decode_json<std::vector<Dump>>(" [] "), std::vector<Dump>{});
}

TEST(JsonCodec, IntegerRanges) {
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {R"({"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615})", "ok"},
        {R"({"i8":-128,"i32":-2147483648,"i64":-9223372036854775808})", "ok"},
        {R"({"i64":9223372036854775807,"f64":18446744073709551616})", "ok"},
        {R"({"f64":1.5e300})", "ok"},
        {R"({"u8":256})", "u8: invalid value: integer `256`, expected u8 at line 1 column 9"},
        {R"({"u16":65536})", "u16: invalid value: integer `65536`, expected u16 at line 1 column 12"},
        {R"({"u32":4294967296})", "u32: invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
        {R"({"u32":-1})", "u32: invalid value: integer `-1`, expected u32 at line 1 column 9"},
        {R"({"u32":2.0})", "u32: invalid type: floating point `2.0`, expected u32 at line 1 column 10"},
        // A number that isn't an integer shows as its shortest decimal form; past 64 bits, and -0,
        // an integer is read as a float.
        {R"({"u32":1e2})", "u32: invalid type: floating point `100.0`, expected u32 at line 1 column 10"},
        {R"({"u32":2.50})", "u32: invalid type: floating point `2.5`, expected u32 at line 1 column 11"},
        {R"({"u32":1.5e-7})", "u32: invalid type: floating point `0.00000015`, expected u32 at line 1 column 13"},
        {R"({"u32":-0})", "u32: invalid type: floating point `-0.0`, expected u32 at line 1 column 9"},
        {R"({"u64":18446744073709551616})",
         "u64: invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 27"},
        {R"({"i8":-129})", "i8: invalid value: integer `-129`, expected i8 at line 1 column 10"},
        {R"({"i64":-9223372036854775809})",
         "i64: invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 27"},
        {R"({"i64":9223372036854775808})",
         "i64: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
        {R"({"f64":"1"})", "f64: invalid type: string \"1\", expected f64 at line 1 column 10"},
        {R"({"u8":1e400})", "u8: number out of range at line 1 column 11"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Ints>(c.text), c.want) << c.text;
    auto ints = decode_json<Ints>(R"({"u64":18446744073709551615,"i64":-9223372036854775808,"f64":7})");
    ASSERT_TRUE(ints);
    EXPECT_EQ(ints->u64, UINT64_MAX);
    EXPECT_EQ(ints->i64, INT64_MIN);
    EXPECT_EQ(ints->f64, 7.0);

    // A float takes any number, to the nearest value it holds, and is written back as that value.
    EXPECT_EQ(decode_json<std::vector<float>>("[1, 0.25, -3e2]"), (std::vector<float>{1.0F, 0.25F, -300.0F}));
    EXPECT_EQ(write_json(std::vector<float>{1.0F, 0.25F}), "[1.0,0.25]");
    // Written as the shortest text that reads back as the same float, not as the double it widens to.
    EXPECT_EQ(write_json(std::vector<float>{23.534607F, 0.7F, 3.425F, 1e-7F, -16.0F, std::numeric_limits<float>::quiet_NaN(),
                                            std::numeric_limits<float>::infinity()}),
              "[23.534607,0.7,3.425,1e-07,-16.0,null,null]");
    for (float value : {23.534607F, 0.1F, 1.17549435e-38F, 3.4028235e38F})
        EXPECT_EQ(decode_json<std::vector<float>>(write_json(std::vector<float>{value})), std::vector<float>{value});
    // An answer built as a JSON value holds the double the float widens to, and only while it is written.
    EXPECT_EQ(write_widened_json(std::vector<float>{10.7F, 16.0F, 23.534607F, std::numeric_limits<float>::quiet_NaN()}),
              "[10.699999809265137,16.0,23.53460693359375,null]");
    EXPECT_EQ(write_json(std::vector<float>{10.7F}), "[10.7]");
    auto text = decode_json<std::vector<float>>(R"([1, "2"])");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().detail(), R"([1]: invalid type: string "2", expected f32 at line 1 column 7)");
}

TEST(JsonCodec, MapsAndJsonValues) {
    auto batch = decode_json<Batch>(
        R"({"v":1,"site":"a","execution":["e","job"],"fields":{"a":1,"b":{"x":[true]},"a":"second"},)"
        R"("end":{"userId":42}})");
    ASSERT_TRUE(batch) << batch.error().detail();
    EXPECT_EQ(batch->fields.at("a"), "second");
    EXPECT_EQ(batch->fields.at("b"), nlohmann::json::parse(R"({"x":[true]})"));
    EXPECT_EQ(batch->end->user_id, nlohmann::json(42));

    auto text_id = decode_json<End>(R"({"userId":"42"})");
    auto null_id = decode_json<End>(R"({"userId":null})");
    EXPECT_EQ(text_id->user_id, nlohmann::json("42"));
    EXPECT_NE(text_id->user_id, batch->end->user_id);
    EXPECT_FALSE(null_id->user_id);

    auto holder = decode_json<Holder>(R"({"value":{"k":1,"k":[2, -3, 1.5, 18446744073709551615]}})");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->value, nlohmann::json::parse(R"({"k":[2,-3,1.5,18446744073709551615]})"));
    EXPECT_EQ(error_of<Holder>(R"({"counts":{"a":1,"b":-1}})"),
              "counts.b: invalid value: integer `-1`, expected u32 at line 1 column 23");
    EXPECT_EQ(error_of<Holder>(R"({"counts":[]})"), "counts: invalid type: sequence, expected a map at line 1 column 10");
}

TEST(JsonCodec, RawJsonKeepsTheExactText) {
    auto query = decode_json<Query>(R"({"sql":"select ?","bindings":[1, "a" ,{"b" : null}]})");
    ASSERT_TRUE(query) << query.error().detail();
    EXPECT_EQ(query->bindings->text, R"([1, "a" ,{"b" : null}])");
    EXPECT_FALSE(decode_json<Query>(R"({"sql":"s","bindings":null})")->bindings);
    EXPECT_EQ(decode_json<Query>(R"({"sql":"s","bindings":"\u0041"})")->bindings->text, R"("\u0041")");
    // Not built, so not bound by the nesting limit.
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    EXPECT_EQ(decode_json<Query>(R"({"sql":"s","bindings":)" + deep + "}")->bindings->text, deep);
    EXPECT_EQ(error_of<Query>(R"({"sql":"s","bindings":[1,}")"), "bindings: expected value at line 1 column 26");
}

TEST(JsonCodec, NestingLimitAppliesToBuiltValues) {
    auto nested_value = [](std::size_t levels) {
        return R"({"value":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    // The record's own object is the first level.
    EXPECT_EQ(error_of<Holder>(nested_value(126)), "ok");
    EXPECT_EQ(error_of<Holder>(nested_value(127)), "value: recursion limit exceeded at line 1 column 136");
    auto r = decode_json<Holder>(nested_value(127));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::syntax);

    std::string records = "1";
    for (int i = 0; i < 127; ++i) records = "[" + records + "]";
    EXPECT_EQ(error_of<std::vector<std::vector<std::vector<std::uint8_t>>>>(records),
              "[0][0][0]: invalid type: sequence, expected u8 at line 1 column 3");
}

TEST(JsonCodec, SyntaxAndDataErrorsAreKeptApart) {
    struct Case {
        std::string text;
        ErrorKind kind;
        std::string detail;  // empty: reads
    };
    const Case cases[] = {
        {"", ErrorKind::syntax, "EOF while parsing a value at line 1 column 0"},
        {R"({"site":"a","pinned":true} x)", ErrorKind::syntax, "trailing characters at line 1 column 28"},
        {"{\"site\":\"a\",\"pinned\":true} \n\t\r", ErrorKind::syntax, ""},
        {R"({"site":"a","pinned":tru)", ErrorKind::syntax, "pinned: EOF while parsing a value at line 1 column 24"},
        {R"({"site":"a","pinned":1e999})", ErrorKind::syntax, "pinned: number out of range at line 1 column 26"},
        {R"({"site":"a"})", ErrorKind::data, "missing field `pinned` at line 1 column 12"},
        {R"({"site":"a","pinned":"yes"})", ErrorKind::data,
         "pinned: invalid type: string \"yes\", expected a boolean at line 1 column 26"},
        {R"({"site":"a","pinned":true,"pinned":true})", ErrorKind::data,
         "duplicate field `pinned` at line 1 column 34"},
        {R"("pinned")", ErrorKind::data,
         "invalid type: string \"pinned\", expected struct PinnedBody at line 1 column 8"},
    };
    for (const auto& c : cases) {
        auto r = decode_json<PinnedBody>(c.text);
        if (c.detail.empty()) {
            EXPECT_TRUE(r) << c.text;
            continue;
        }
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
        EXPECT_EQ(r.error().detail(), c.detail) << c.text;
    }
}

TEST(JsonCodec, PathsNameMembersAndPositions) {
    auto r = decode_json<ImportBody>(
        R"({"source":"job","chosen":[{"id":"a","digest":"1"},{"id":"b","digest":"2"},{"id":"c"}]})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::data);
    EXPECT_EQ(r.error().message, "missing field `digest`");
    EXPECT_EQ(r.error().path, (std::vector<PathStep>{PathStep::member("chosen"), PathStep::position(2)}));
    EXPECT_EQ(r.error().position->line, 1u);
    EXPECT_EQ(r.error().position->column, 84u);
    EXPECT_EQ(r.error().detail(), "chosen[2]: missing field `digest` at line 1 column 84");

    EXPECT_EQ(error_of<ImportBody>(R"({"source":"job","chosen":[{"id":"a","digest":3}]})"),
              "chosen[0].digest: invalid type: integer `3`, expected a string at line 1 column 46");
    EXPECT_EQ(error_of<std::vector<Dump>>("[{},\n {\"query\": {\"sql\": \"s\", \"port\": 65536}}]"),
              "[1].query.port: invalid value: integer `65536`, expected u16 at line 2 column 37");
    EXPECT_EQ(error_of<Batch>(R"({"v":1,"site":"a","execution":["e","job"],"events":[{},{"line":-5}]})"),
              "events[1].line: invalid value: integer `-5`, expected u32 at line 1 column 65");

    auto result = read_json<ImportBody>(R"({"source":"job","chosen":[{"id":"a"}]})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "chosen[0]: missing field `digest` at line 1 column 36");
}

TEST(JsonCodec, ParsedValuesGiveTheSameDataErrorsWithoutPositions) {
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {R"({"site":"a","execution":{"id":"e","source":"job"}})", "missing field `v`"},
        {R"({"v":2.0,"site":"a","execution":["e","job"]})", "v: invalid type: floating point `2.0`, expected u32"},
        {R"({"v":4294967296,"site":"a","execution":["e","job"]})",
         "v: invalid value: integer `4294967296`, expected u32"},
        {R"({"v":1,"site":"a","execution":["e","Job"]})",
         "execution[1]: unknown variant `Job`, expected one of `request`, `job`, `command`, `schedule`, `otel`, "
         "`browser`"},
        {R"({"v":1,"site":"a","execution":["e","job"],"events":[{"kind":false}]})",
         "events[0].kind: invalid type: boolean `false`, expected a string"},
        {R"({"v":1,"site":"a","execution":{"id":"e","source":"job"},"end":{"userId":"u"}})", "ok"},
        {R"([1,"t","s",["e","job"],[],null,{},3])", "invalid length 8, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error_of<Batch>(c.text), c.want) << c.text;

    const auto value = nlohmann::json::parse(R"({"v":1,"site":"a","execution":{"id":"e","source":"job"},)"
                                             R"("fields":{"x":[1,{"y":null}]},"end":{"userId":{"a":1}}})");
    auto from_value = decode_json_value<Batch>(value);
    ASSERT_TRUE(from_value) << from_value.error().detail();
    EXPECT_EQ(*from_value, *decode_json<Batch>(value.dump()));
    auto failed = decode_json_value<Batch>(nlohmann::json::object());
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().position);

    const auto ordered_batch = nlohmann::ordered_json::parse(value.dump());
    EXPECT_EQ(*decode_json_value<Batch>(ordered_batch), *from_value);

    auto ordered = nlohmann::ordered_json::parse(R"({"sql":"s","bindings":[1,2],"port":80})");
    auto query = read_json_value<Query>(ordered);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->bindings->text, "[1,2]");
    EXPECT_EQ(query->port, 80);
}

TEST(JsonCodec, WritesMembersInDeclaredOrder) {
    Batch batch;
    batch.v = 2;
    batch.site = "shop";
    batch.execution = {"e1", Kind::otel, 7, std::nullopt};
    batch.events = {Event{"log", -4, 12, {{"k", nlohmann::json::array({1, "x"})}}}};
    batch.end = End{1.5, nlohmann::json("u")};
    batch.fields = {{"z", 1}, {"a", nullptr}};
    EXPECT_EQ(write_json(batch),
              R"({"v":2,"token":"","site":"shop","execution":{"id":"e1","source":"otel","requestId":7,)"
              R"("startedAtUs":null},"events":[{"kind":"log","offsetUs":-4,"line":12,"attrs":{"k":[1,"x"]}}],)"
              R"("end":{"durationUs":1.5,"userId":"u"},"fields":{"a":null,"z":1}})");
    EXPECT_EQ(*decode_json<Batch>(write_json(batch)), batch);

    Dump dump;
    dump.values = {"a", "b\n\"c\""};
    dump.query = Query{"select 1", RawJson{"[1, \"a\"]"}, 5432};
    auto back = decode_json<Dump>(write_json(dump));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->values, dump.values);
    EXPECT_EQ(back->query->bindings->text, R"([1,"a"])");
    EXPECT_EQ(back->query->port, 5432);

    Prefs prefs;
    prefs.type_ = "t";
    EXPECT_EQ(write_json(prefs),
              R"({"editor":null,"keepRunningOnQuit":true,"key":"fn","pinnedSites":[],"type":"t"})");
}

TEST(JsonCodec, RenamesAndOmittedDefaults) {
    Renamed r;
    EXPECT_EQ(write_json(r), R"({"type":"","only":"ALONE"})");
    r.kind = "k";
    r.note = "n";
    r.count = 8;
    r.items = {Chosen{"i", "d"}};
    EXPECT_EQ(write_json(r), R"({"type":"k","only":"ALONE","note":"n","count":8,"items":[{"id":"i","digest":"d"}]})");
    auto back = decode_json<Renamed>(write_json(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, "k");
    EXPECT_EQ(back->count, 8u);
    EXPECT_EQ(decode_json<Renamed>("{}")->count, 7u);
    EXPECT_EQ(error_of<Renamed>(R"({"kind":"x","type":1})"), "type: invalid type: integer `1`, expected a string at line 1 column 20");
}

TEST(JsonCodec, RawJsonThatIsNotJsonIsWrittenAsText) {
    Query q{"s", RawJson{"[1,"}, std::nullopt};
    EXPECT_EQ(write_json(q), R"({"sql":"s","bindings":"[1,","port":null})");
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    q.bindings = RawJson{deep};
    EXPECT_EQ(encode_json(q)["bindings"], deep);
}

TEST(JsonCodec, CamelCase) {
    EXPECT_EQ(camel_case("started_at_us"), "startedAtUs");
    EXPECT_EQ(camel_case("v"), "v");
    EXPECT_EQ(camel_case("default_"), "default");
    EXPECT_EQ(camel_case("ttfb_ms"), "ttfbMs");
    EXPECT_EQ(camel_case("a__b2_c"), "aB2C");
}

} // namespace
} // namespace wyvel::codec
