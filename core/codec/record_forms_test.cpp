// The record forms beyond plain members: three-state members, flattened members, tagged unions,
// refused unknown members, aliases, fallback variants, whole-object records and query strings.

#include "core/codec/json_codec.hpp"
#include "core/codec/query_source.hpp"
#include "core/codec/toml_source.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::codec {
namespace {

// Pairs a plain optional with a Tristate so the tests can contrast them: an empty `name` is still
// written as null, while `folder` is written only when it was given.
struct FolderChange {
    std::optional<std::string> name;
    Tristate<std::string> folder;
    bool operator==(const FolderChange&) const = default;
};
// The empty list says there are no base classes. The codecs see just the members listed here, in
// this order, which is also the order they are written in.
BOOST_DESCRIBE_STRUCT(FolderChange, (), (name, folder))

struct Tunnel {
    std::string zone;
    std::optional<std::string> token;
    bool operator==(const Tunnel&) const = default;
};
BOOST_DESCRIBE_STRUCT(Tunnel, (), (zone, token))

struct SharingView {
    bool on = false;
    Tunnel tunnel;
    bool operator==(const SharingView&) const = default;
};
BOOST_DESCRIBE_STRUCT(SharingView, (), (on, tunnel))

struct Hooks {
    // The 14 stands when the key is absent, since the member isn't marked required.
    std::uint32_t keep_days = 14;
    std::map<std::string, RawJson> definitions;
};
BOOST_DESCRIBE_STRUCT(Hooks, (), (keep_days, definitions))

struct Started {
    std::string site;
    std::uint32_t pid = 0;
    bool operator==(const Started&) const = default;
};
BOOST_DESCRIBE_STRUCT(Started, (), (site, pid))

struct Stopped {
    std::optional<std::int32_t> code;
    bool operator==(const Stopped&) const = default;
};
BOOST_DESCRIBE_STRUCT(Stopped, (), (code))

struct Idle {
    bool operator==(const Idle&) const = default;
};
// Even a record without members has to be described: is_record tests for the description, not for
// its contents.
BOOST_DESCRIBE_STRUCT(Idle, (), ())

using RunEvent = std::variant<Started, Stopped, Idle>;
// A union whose failures are reported at its own path.
using Sealed = std::variant<Started, Idle>;

struct Holder {
    Sealed event;
    // A list of pairs rather than a map, so that a repeated first text and the given order both
    // survive a round trip.
    std::vector<std::pair<std::string, std::string>> headers;
};
BOOST_DESCRIBE_STRUCT(Holder, (), (event, headers))

struct Removal {
    bool force = false;
};
BOOST_DESCRIBE_STRUCT(Removal, (), (force))

struct Nothing {};
BOOST_DESCRIBE_STRUCT(Nothing, (), ())

struct Commit {
    std::string message;
    bool hooks = true;
};
BOOST_DESCRIBE_STRUCT(Commit, (), (message, hooks))

struct Tasks {
    bool review_agent_work = true;
    std::uint32_t archive_done_days = 30;
};
BOOST_DESCRIBE_STRUCT(Tasks, (), (review_agent_work, archive_done_days))

enum class Mode { double_tap, hold };
BOOST_DESCRIBE_ENUM(Mode, double_tap, hold)

struct Shortcut {
    Mode mode = Mode::double_tap;
};
BOOST_DESCRIBE_STRUCT(Shortcut, (), (mode))

enum class Status { todo, done };
BOOST_DESCRIBE_ENUM(Status, todo, done)

struct Card {
    Status status = Status::todo;
};
BOOST_DESCRIBE_STRUCT(Card, (), (status))

struct CallPair {
    std::string peer;
};
BOOST_DESCRIBE_STRUCT(CallPair, (), (peer))

struct Table {
    // The record's one member. With raw_object set below, `json` is not a key in the text: it
    // receives the whole object.
    RawJson json;
};
BOOST_DESCRIBE_STRUCT(Table, (), (json))

struct ListQuery {
    std::optional<std::string> site;
    // The widths and signs of the next members matter: QueryStrings feeds each integer type a
    // number just outside its range.
    std::optional<std::uint64_t> limit;
    std::int64_t after = 0;
    std::uint16_t port = 0;
    bool quick = false;
    std::optional<Mode> mode;
};
BOOST_DESCRIBE_STRUCT(ListQuery, (), (site, limit, after, port, quick, mode))

} // namespace

// The specialisations stand outside the unnamed namespace because a template can only be
// specialised in a namespace that encloses it. They must also come before the first decode or
// write that would instantiate Options for the same type.
template <>
struct Options<Tunnel> {
    static constexpr FieldOption fields[] = {{.member = "zone", .required = true}};
};
template <>
struct Options<SharingView> {
    // `tunnel` never appears as a key: `zone` and `token` stand beside `on` in one object.
    // Tunnel's own Options still apply there, so `zone` remains required.
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}, {.member = "tunnel", .flatten = true}};
};
template <>
struct Options<Hooks> {
    // Without the explicit name, `keep_days` would be read and written as `keepDays`, and a
    // `keep_days` key would count as unknown and go to the flattened map.
    static constexpr FieldOption fields[] = {
        {.member = "keep_days", .name = "keep_days"},
        {.member = "definitions", .flatten = true},
    };
};
template <>
struct Options<Started> {
    // `pid` is not listed, so it keeps its initial 0 when absent.
    static constexpr FieldOption fields[] = {{.member = "site", .required = true}};
};
template <>
struct Options<RunEvent> {
    static constexpr std::string_view name = "RunEvent";
    static constexpr std::string_view tag = "type";
    // Matched to the variant's alternatives by position, so this order must follow the one in
    // RunEvent: "stopped" is index 1, Stopped.
    static constexpr std::string_view names[] = {"started", "stopped", "idle"};
};
template <>
struct Options<Sealed> {
    static constexpr std::string_view name = "Sealed";
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"started", "idle"};
    // A bad `pid` inside the union is then reported at `event`, not at `event.pid`.
    static constexpr bool path_stops_here = true;
};
template <>
struct Options<Holder> {
    static constexpr FieldOption fields[] = {{.member = "event", .required = true}};
};
template <>
struct Options<Removal> {
    static constexpr bool deny_unknown = true;
};
template <>
struct Options<Nothing> {
    static constexpr bool deny_unknown = true;
};
template <>
struct Options<Commit> {
    static constexpr bool deny_unknown = true;
    static constexpr FieldOption fields[] = {{.member = "message", .required = true}};
};
template <>
struct Options<Tasks> {
    // The aliases are for reading. The names stay the camelCase defaults, `reviewAgentWork` and
    // `archiveDoneDays`, and those are the ones written.
    static constexpr FieldOption fields[] = {
        {.member = "review_agent_work", .alias = "review_agent_work"},
        {.member = "archive_done_days", .alias = "archive_done_days"},
    };
};
template <>
struct Options<Mode> {
    static constexpr Mode fallback = Mode::double_tap;
};
template <>
struct Options<Status> {
    static constexpr std::string_view unknown = "\"{}\" isn't a status. Use todo or done.";
};
template <>
struct Options<CallPair> {
    // Changes the name in error texts and nothing about how the record is read.
    static constexpr std::string_view name = "Rova";
    static constexpr FieldOption fields[] = {{.member = "peer", .required = true}};
};
template <>
struct Options<Table> {
    static constexpr std::string_view name = "WebhookSettings";
    static constexpr bool raw_object = true;
};

namespace {

// Gives "ok" on success, so one table can hold both accepted and refused inputs. On failure it
// gives the full detail: path, message and, when read from text, the position.
template <class T>
std::string error_of(std::string_view text) {
    auto r = decode_json<T>(text);
    if (r) return "ok";
    return r.error().detail();
}

TEST(RecordForms, TristateTellsAbsentNullAndValueApart) {
    // `folder` is the absent member here. The null belongs to `name`, which doesn't tell null from
    // absence.
    auto absent = decode_json<FolderChange>(R"({"name":null})");
    auto null = decode_json<FolderChange>(R"({"folder":null})");
    auto value = decode_json<FolderChange>(R"({"folder":"f"})");
    // A failed ASSERT leaves the test, so the dereferences below are reached only with three
    // decoded values.
    ASSERT_TRUE(absent && null && value);
    // The outer optional says whether the key was given, the inner one whether it held a value.
    // Null is therefore a filled outer optional around an empty inner one.
    EXPECT_FALSE(absent->folder.has_value());
    ASSERT_TRUE(null->folder.has_value());
    EXPECT_FALSE(null->folder->has_value());
    EXPECT_EQ(value->folder, std::optional<std::string>("f"));
    // The column is that of the offending value: the brace, the eight characters of `"folder"` and
    // the colon take 1 to 10, so the 1 stands at 11.
    EXPECT_EQ(error_of<FolderChange>(R"({"folder":1})"),
              "folder: invalid type: integer `1`, expected a string at line 1 column 11");

    // Written back as given: absent stays out, null stays null.
    EXPECT_EQ(write_json(*absent), R"({"name":null})");
    EXPECT_EQ(write_json(*null), R"({"name":null,"folder":null})");
    EXPECT_EQ(write_json(*value), R"({"name":null,"folder":"f"})");
    // Reading from an already parsed value must keep the same difference between null and absent
    // as reading from text.
    auto parsed = decode_json_value<FolderChange>(nlohmann::json::parse(R"({"folder":null})"));
    EXPECT_EQ(*parsed, *null);
}

TEST(RecordForms, FlattenedMembersComeFromTheSameObject) {
    // The two records' keys are interleaved and `extra` belongs to neither. It is skipped, because
    // SharingView doesn't set deny_unknown.
    auto view = decode_json<SharingView>(R"({"zone":"z","extra":[1],"on":true,"token":"t"})");
    ASSERT_TRUE(view) << view.error().detail();
    EXPECT_EQ(*view, (SharingView{true, Tunnel{"z", "t"}}));
    EXPECT_EQ(write_json(*view), R"({"on":true,"zone":"z","token":"t"})");

    struct Case {
        std::string text, want;
    };
    // The columns show when a failure is noticed. A second `on` fails at its key, column 15. A
    // second `zone` or a `zone` of the wrong type fails at the object's closing brace, columns 33
    // and 20, because the flattened record is read from what the whole object left over.
    const Case cases[] = {
        // The record's own members are checked first, then the flattened record's.
        {R"({"zone":"z"})", "missing field `on` at line 1 column 12"},
        {R"({"on":true})", "missing field `zone` at line 1 column 11"},
        {R"({"on":true,"zone":"a","zone":"b"})", "duplicate field `zone` at line 1 column 33"},
        {R"({"on":true,"zone":5})", "zone: invalid type: integer `5`, expected a string at line 1 column 20"},
        {R"({"on":true,"on":true})", "duplicate field `on` at line 1 column 15"},
        {R"([true,"z"])", "invalid type: sequence, expected struct SharingView at line 1 column 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<SharingView>(c.text), c.want) << c.text;
    // The client's reader counts the bracket itself.
    EXPECT_EQ(decode_json<SharingView>(R"([true,"z"])").error().reader_text(),
              "invalid type: sequence, expected struct SharingView at line 1 column 1");
    // Lines count from 1 and the column restarts after the newline: two spaces, the brace, `"on"`
    // and the colon fill 1 to 8, so the inner brace is column 9.
    EXPECT_EQ(decode_json<SharingView>(" \n  {\"on\":{}}").error().reader_text(),
              "invalid type: map, expected a boolean at line 2 column 9");
}

TEST(RecordForms, AFlattenedMapTakesEveryOtherMemberInOrder) {
    auto hooks = decode_toml<Hooks>("keep_days = 3\n[zeta]\nhold = true\nfuture = [1, \"two\"]\n[alpha]\nurl = \"u\"\n");
    ASSERT_TRUE(hooks) << hooks.error().detail();
    EXPECT_EQ(hooks->keep_days, 3u);
    ASSERT_EQ(hooks->definitions.size(), 2u);
    // Within one definition the members keep the order of the source, `hold` before `future`.
    EXPECT_EQ(hooks->definitions.at("zeta").text, R"({"hold":true,"future":[1,"two"]})");
    // The definitions themselves come out sorted, `alpha` before `zeta`, because std::map orders
    // its keys. The source had them the other way round.
    EXPECT_EQ(write_json(*hooks), R"({"keep_days":3,"alpha":{"url":"u"},"zeta":{"hold":true,"future":[1,"two"]}})");
}

TEST(RecordForms, TaggedUnions) {
    // `pid` stands before `type`, so the tag need not come first: members met earlier must still
    // reach the alternative it names.
    auto started = decode_json<RunEvent>(R"({"pid":7,"extra":{},"type":"started","site":"shop"})");
    ASSERT_TRUE(started) << started.error().detail();
    EXPECT_EQ(std::get<Started>(*started), (Started{"shop", 7}));
    EXPECT_EQ(write_json(*started), R"({"type":"started","site":"shop","pid":7})");
    EXPECT_EQ(write_json(RunEvent(Idle{})), R"({"type":"idle"})");
    // An empty optional is written as null, since `code` isn't marked omit_default.
    EXPECT_EQ(write_json(RunEvent(Stopped{std::nullopt})), R"({"type":"stopped","code":null})");
    EXPECT_EQ(std::get<Stopped>(*decode_json<RunEvent>(R"({"type":"stopped","code":-1})")).code, -1);

    struct Case {
        std::string text, want;
    };
    // A tag of the wrong type fails at its value, column 9, and a repeated tag at its second key,
    // column 21. An unknown tag or a bad member fails at the closing brace: for `pid` -1 that is
    // column 38, though the number ends at 37. In the array form the tag isn't counted, so
    // `["started"]` has length 0 against Started's 2 members.
    const Case cases[] = {
        {R"({"site":"shop"})", "missing field `type` at line 1 column 15"},
        {R"({"type":"gone"})", "type: unknown variant `gone`, expected one of `started`, `stopped`, `idle` at line 1 column 15"},
        {R"({"type":5})", "type: invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {R"({"type":"idle","type":"idle"})", "duplicate field `type` at line 1 column 21"},
        {R"({"type":"started","pid":1})", "missing field `site` at line 1 column 26"},
        {R"({"type":"started","site":"s","pid":-1})", "pid: invalid value: integer `-1`, expected u32 at line 1 column 38"},
        {R"("started")", R"(invalid type: string "started", expected internally tagged enum RunEvent at line 1 column 9)"},
        {R"(["started"])", "invalid length 0, expected struct Started with 2 elements at line 1 column 11"},
        {R"([])", "missing field `type` at line 1 column 2"},
        {R"({"type":"idle",)", "EOF while parsing a value at line 1 column 15"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<RunEvent>(c.text), c.want) << c.text;
    // The array form: the tag first, then the alternative's members by position.
    auto positional = decode_json<RunEvent>(R"(["started","s",1])");
    ASSERT_TRUE(positional) << positional.error().detail();
    EXPECT_EQ(std::get<Started>(*positional), (Started{"s", 1}));
    auto listed = decode_json<std::vector<RunEvent>>(R"([{"type":"idle"},{"type":"stopped","code":0}])");
    ASSERT_TRUE(listed);
    // Index 1 is Stopped, the second alternative.
    EXPECT_EQ(listed->at(1).index(), 1u);
}

TEST(RecordForms, ASealedUnionReportsItsOwnPath) {
    struct Case {
        std::string text, want;
    };
    // Only failures of the union's own content stop at `event`. Broken JSON inside it keeps its
    // full path, as `event.x` shows. In the last case `pid` is a string and still passes: Idle has
    // no such member, so its type isn't checked.
    const Case cases[] = {
        {R"({"event":{"kind":"started","site":"s","pid":-1}})", "event: invalid value: integer `-1`, expected u32 at line 1 column 47"},
        {R"({"event":{"kind":"gone"}})", "event: unknown variant `gone`, expected `started` or `idle` at line 1 column 24"},
        {R"({"event":{"kind":1}})", "event: invalid type: integer `1`, expected variant identifier at line 1 column 18"},
        {R"({"event":{"site":"s"}})", "event: missing field `kind` at line 1 column 21"},
        {R"({"event":{"kind":"idle","x":[1,}})", "event.x: expected value at line 1 column 32"},
        {R"({"event":{"kind":"idle","pid":"x"}})", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Holder>(c.text), c.want) << c.text;
}

TEST(RecordForms, TuplesHaveTheirExactSize) {
    auto held = decode_json<Holder>(R"({"event":{"kind":"idle"},"headers":[["a","1"],["a","2"]]})");
    ASSERT_TRUE(held) << held.error().detail();
    ASSERT_EQ(held->headers.size(), 2u);
    EXPECT_EQ(held->headers[1].second, "2");
    EXPECT_EQ(write_json(*held), R"({"event":{"kind":"idle"},"headers":[["a","1"],["a","2"]]})");
    struct Case {
        std::string headers, want;
    };
    // The text put before the headers is 35 characters long, so they begin at column 36. In
    // `[["a"]]` the inner bracket closes at the sixth character, hence 41. A pair that is too long
    // fails at its third element, column 46, as trailing text rather than as a wrong length.
    const Case cases[] = {
        {R"([["a"]])", "headers[0]: invalid length 1, expected a tuple of size 2 at line 1 column 41"},
        {R"([["a","1","x"]])", "headers[0]: trailing characters at line 1 column 46"},
        {R"([["a",1]])", "headers[0][1]: invalid type: integer `1`, expected a string at line 1 column 42"},
        {R"({"a":"1"})", "headers: invalid type: map, expected a sequence at line 1 column 35"},
        {R"(["a"])", "headers[0]: invalid type: string \"a\", expected a tuple of size 2 at line 1 column 39"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of<Holder>(R"({"event":{"kind":"idle"},"headers":)" + c.headers + "}"), c.want) << c.headers;
}

TEST(RecordForms, RefusedUnknownMembersListTheNames) {
    // The failure comes at the unknown key itself, whose closing quote is column 19, before its
    // value is looked at.
    EXPECT_EQ(error_of<Removal>(R"({"force":true,"all":1})"),
              "unknown field `all`, expected `force` at line 1 column 19");
    // Names are matched with their case, so `Hooks` is not `hooks`.
    EXPECT_EQ(error_of<Commit>(R"({"message":"m","Hooks":false})"),
              "unknown field `Hooks`, expected `message` or `hooks` at line 1 column 22");
    EXPECT_EQ(error_of<Nothing>(R"({"a":1})"), "unknown field `a`, there are no fields at line 1 column 4");
    EXPECT_EQ(error_of<Nothing>("{}"), "ok");
    // The array form may leave off `force`, a member with an initial value that isn't required.
    EXPECT_EQ(error_of<Removal>("[]"), "ok");
}

TEST(RecordForms, AliasesReadTheSameMember) {
    // One object may mix the two spellings, as long as they are for different members.
    auto tasks = decode_json<Tasks>(R"({"archive_done_days":5,"reviewAgentWork":false})");
    ASSERT_TRUE(tasks);
    EXPECT_EQ(tasks->archive_done_days, 5u);
    EXPECT_FALSE(tasks->review_agent_work);
    // The message gives the member's JSON name even though the second key was the alias. Column 40
    // is the end of that second key.
    EXPECT_EQ(error_of<Tasks>(R"({"archiveDoneDays":1,"archive_done_days":2})"),
              "duplicate field `archiveDoneDays` at line 1 column 40");
    EXPECT_EQ(write_json(*tasks), R"({"reviewAgentWork":false,"archiveDoneDays":5})");
}

TEST(RecordForms, AFallbackVariantTakesUnknownTexts) {
    EXPECT_EQ(decode_json<Shortcut>(R"({"mode":"hold"})")->mode, Mode::hold);
    // Case matters here too: `Hold` names no variant and so reads as the fallback.
    EXPECT_EQ(decode_json<Shortcut>(R"({"mode":"Hold"})")->mode, Mode::double_tap);
    // The fallback covers unknown texts only; an object or a number still fails. The map is
    // reported at column 8, one before its brace, while the number below is reported at 9, where
    // it stands.
    EXPECT_EQ(error_of<Shortcut>(R"({"mode":{"hold":null}})"),
              "mode: invalid type: map, expected a string at line 1 column 8");
    EXPECT_EQ(error_of<Shortcut>(R"({"mode":1})"), "mode: invalid type: integer `1`, expected a string at line 1 column 9");
}

TEST(RecordForms, AnEnumMaySayItsOwnSentence) {
    auto card = decode_json<Card>(R"({"status":"Done"})");
    ASSERT_FALSE(card);
    // Marks a message that is the enum's own sentence. The ordinary failures further down, an
    // unknown tag and a wrong type, leave it false.
    EXPECT_TRUE(card.error().sentence);
    EXPECT_EQ(card.error().detail(), "status: \"Done\" isn't a status. Use todo or done. at line 1 column 16");
    // Only a word from the list: the one-member object form of other enums is refused.
    EXPECT_EQ(error_of<Card>(R"({"status":{"done":null}})"), "status: invalid type: map, expected a string at line 1 column 10");
    // A parsed value has no text positions, so the same failure ends without a line and column.
    EXPECT_EQ(decode_json_value<Card>(nlohmann::json::parse(R"({"status":{"done":null}})")).error().detail(),
              "status: invalid type: map, expected a string");
    auto listed = decode_json_value<std::vector<RunEvent>>(nlohmann::json::parse(R"([{"type":"idle"},{"type":"x"}])"));
    ASSERT_FALSE(listed);
    EXPECT_FALSE(listed.error().sentence);
    auto held = decode_json<SharingView>(R"({"on":true,"zone":"z","token":5})");
    ASSERT_FALSE(held);
    EXPECT_FALSE(held.error().sentence);
}

TEST(RecordForms, NamesAndWholeObjects) {
    EXPECT_EQ(error_of<CallPair>("1"), "invalid type: integer `1`, expected struct Rova at line 1 column 1");
    EXPECT_EQ(error_of<CallPair>("[]"), "invalid length 0, expected struct Rova with 1 element at line 1 column 2");

    auto table = decode_json<Table>(R"({"b": [1, 2], "a": null})");
    ASSERT_TRUE(table);
    // The raw text keeps its inner spaces. Writing compacts it but leaves `b` before `a`, so the
    // members aren't sorted.
    EXPECT_EQ(table->json.text, R"({"b": [1, 2], "a": null})");
    EXPECT_EQ(write_json(*table), R"({"b":[1,2],"a":null})");
    EXPECT_EQ(error_of<Table>("[1]"), "invalid type: sequence, expected struct WebhookSettings at line 1 column 0");
}

TEST(RecordForms, QueryStrings) {
    // Compares the bare message, without the path that detail() may add. The stated return type
    // lets the literal and the message share one type.
    auto read = [](QueryPairList pairs) -> std::string {
        auto r = decode_query<ListQuery>(pairs);
        if (r) return "ok";
        return r.error().message;
    };
    // A leading plus is accepted and leading zeros don't mean octal, so "+010" is 10. The unknown
    // `x` is skipped.
    auto query = decode_query<ListQuery>({{"limit", "+010"}, {"after", "-5"}, {"site", "a b"}, {"x", "?"},
                                          {"quick", "true"}, {"mode", "hold"}});
    ASSERT_TRUE(query) << query.error().detail();
    EXPECT_EQ(query->limit, 10u);
    EXPECT_EQ(query->after, -5);
    EXPECT_EQ(query->site, "a b");
    EXPECT_TRUE(query->quick);
    EXPECT_EQ(query->mode, Mode::hold);

    struct Case {
        QueryPairList pairs;
        std::string want;
    };
    // The range cases are one step past the limit: 65536 against 65535 for `port`, and 2^64 for
    // `limit`, whose largest value passes below. For an unsigned member a minus sign is an invalid
    // digit, not a number too small. An empty text is not absence: it fails even for the optional
    // `limit`.
    const Case cases[] = {
        {{{"limit", ""}}, "cannot parse integer from empty string"},
        {{{"limit", "-1"}}, "invalid digit found in string"},
        {{{"limit", "+"}}, "invalid digit found in string"},
        {{{"limit", "1.5"}}, "invalid digit found in string"},
        {{{"limit", "18446744073709551616"}}, "number too large to fit in target type"},
        {{{"port", "65536"}}, "number too large to fit in target type"},
        {{{"after", "-9223372036854775809"}}, "number too small to fit in target type"},
        {{{"quick", "yes"}}, "provided string was not `true` or `false`"},
        {{{"quick", ""}}, "provided string was not `true` or `false`"},
        {{{"quick", "true"}, {"quick", "false"}}, "duplicate field `quick`"},
        {{{"limit", "18446744073709551615"}}, "ok"},
        {{}, "ok"},
    };
    // The last case has no pairs, so the label must not index the first one.
    for (const auto& c : cases) EXPECT_EQ(read(c.pairs), c.want) << (c.pairs.empty() ? "" : c.pairs[0].second);
}

} // namespace
} // namespace wyvel::codec
