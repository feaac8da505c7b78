#include "core/api/bodies/pair_bodies.hpp"
#include "core/api/testing/read_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::api::pair {
namespace {

using namespace api::testing;

// A source body with the source given, written back as its source, or the refusal.
std::string source(std::string_view value) { return read<SourceBody>(R"({"source":)" + std::string(value) + "}"); }

TEST(PairBodies, SwitchesDevicesAndSources) {
    EXPECT_EQ(read<OnBody>("[true]"), R"(ok {"on":true})");
    EXPECT_EQ(read<OnBody>(R"({"on":1})"), refused(shape, "on: invalid type: integer `1`, expected a boolean at line 1 column 7"));
    EXPECT_EQ(read<OnBody>("{}"), refused(shape, "missing field `on` at line 1 column 2"));

    const Case sources[] = {
        {R"({"kind":"window","id":1,"title":"Editor"})",
         R"(ok {"source":{"kind":"window","id":1,"title":"Editor"}})"},
        {R"({"kind":"window","id":1})", refused(shape, "source: missing field `title` at line 1 column 34")},
        {R"({"title":"t"})", refused(shape, "source: missing field `kind` at line 1 column 23")},
        {R"({"kind":"screen","id":-1,"title":"t"})", refused(shape, "source.id: invalid value: integer `-1`, expected u64 at line 1 column 34")},
        {R"({"kind":"screen","id":1.5,"title":"t"})",
         refused(shape, "source.id: invalid type: floating point `1.5`, expected u64 at line 1 column 35")},
        {R"({"kind":"screen","id":"1","title":"t"})", refused(shape, "source.id: invalid type: string \"1\", expected u64 at line 1 column 35")},
        {R"({"kind":"screen","id":18446744073709551615,"title":"t"})",
         R"(ok {"source":{"kind":"screen","id":18446744073709551615,"title":"t"}})"},
        {R"({"kind":"Window","id":1,"title":"t"})",
         refused(shape, "source.kind: unknown variant `Window`, expected `screen` or `window` at line 1 column 26")},
        {R"({"kind":"monitor","id":1,"title":"t"})",
         refused(shape, "source.kind: unknown variant `monitor`, expected `screen` or `window` at line 1 column 27")},
        {R"(["window",7,"Terminal"])", R"(ok {"source":{"kind":"window","id":7,"title":"Terminal"}})"},
        {R"(["window",7])", refused(shape, "source: invalid length 2, expected struct Source with 5 elements at line 1 column 22")},
        {"null", R"(ok {"source":null})"},
    };
    for (const auto& c : sources) EXPECT_EQ(source(c.body), c.want) << c.body;
    EXPECT_EQ(read<SourceBody>("{}"), R"(ok {"source":null})");
    EXPECT_EQ(read<SourceBody>("[null]"), R"(ok {"source":null})");
    EXPECT_EQ(read<SourceBody>("[]"), refused(shape, "invalid length 0, expected struct SourceBody with 1 element at line 1 column 2"));

    const Case devices[] = {
        {R"({"kind":"camera"})", R"(ok {"kind":"camera","device":null})"},
        {R"(["camera"])", R"(ok {"kind":"camera","device":null})"},
        {R"({"kind":"webcam"})", refused(shape, "kind: unknown variant `webcam`, expected `microphone` or `camera` at line 1 column 16")},
        {R"({"kind":"camera","device":{"id":"v0"}})", refused(shape, "device: missing field `name` at line 1 column 37")},
        {R"({"kind":"camera","device":{"id":"v0","name":"Cam","bus":1}})", R"(ok {"kind":"camera","device":{"id":"v0","name":"Cam"}})"},
        {"[]", refused(shape, "invalid length 0, expected struct DeviceBody with 2 elements at line 1 column 2")},
    };
    for (const auto& c : devices) EXPECT_EQ(read<DeviceBody>(c.body), c.want) << c.body;
}

TEST(PairBodies, CallBodies) {
    const Case cameras[] = {
        {R"({"layout":"grid"})", R"(ok {"layout":"grid","hideOwn":false})"},
        {R"(["column"])", R"(ok {"layout":"column","hideOwn":false})"},
        {R"({"layout":"Grid"})", refused(shape, "layout: unknown variant `Grid`, expected one of `row`, `column`, `grid` at line 1 column 16")},
        {R"({"hideOwn":true})", refused(shape, "missing field `layout` at line 1 column 16")},
    };
    for (const auto& c : cameras) EXPECT_EQ(read<CamerasBody>(c.body), c.want) << c.body;

    const Case keys[] = {
        {"{}", R"(ok {"peer":null})"},
        {R"({"peer":null})", R"(ok {"peer":null})"},
        {R"({"peer":255})", R"(ok {"peer":255})"},
        {R"({"peer":256})", refused(shape, "peer: invalid value: integer `256`, expected u8 at line 1 column 11")},
        {R"({"peer":-1})", refused(shape, "peer: invalid value: integer `-1`, expected u8 at line 1 column 10")},
        {R"({"peer":1.5})", refused(shape, "peer: invalid type: floating point `1.5`, expected u8 at line 1 column 11")},
        {"[]", refused(shape, "invalid length 0, expected struct KeysBody with 1 element at line 1 column 2")},
    };
    for (const auto& c : keys) EXPECT_EQ(read<KeysBody>(c.body), c.want) << c.body;

    const Case answers[] = {
        {R"({"yes":true})", refused(shape, "missing field `what` at line 1 column 12")},
        {"{}", refused(shape, "missing field `what` at line 1 column 2")},
        {R"({"what":"speaker","yes":true})",
         refused(shape, "what: unknown variant `speaker`, expected one of `mic`, `camera`, `screen`, `control` at line 1 column 17")},
        {R"(["screen"])", refused(shape, "invalid length 1, expected struct AnswerBody with 2 elements at line 1 column 10")},
        {R"(["screen",false])", R"(ok {"what":"screen","yes":false})"},
    };
    for (const auto& c : answers) EXPECT_EQ(read<AnswerBody>(c.body), c.want) << c.body;
    EXPECT_EQ(read<AskForBody>(R"({"what":{"control":null}})"), R"(ok {"what":"control"})");

    EXPECT_EQ(read<TurnKeyBody>(R"({"id":"k"})"), refused(shape, "missing field `token` at line 1 column 10"));
    EXPECT_EQ(read<TurnKeyBody>(R"({"id":"k","token":""})"), R"(ok {"id":"k","token":""})");
    EXPECT_EQ(read<TurnKeyBody>(R"(["k"])"), refused(shape, "invalid length 1, expected struct TurnKeyBody with 2 elements at line 1 column 5"));
    EXPECT_EQ(read<MuteBody>(R"({"muted":"true"})"), refused(shape, "muted: invalid type: string \"true\", expected a boolean at line 1 column 15"));
    EXPECT_EQ(read<MuteBody>(R"({"muted":true,"who":1})"), R"(ok {"muted":true})");
    EXPECT_EQ(read<ShownBody>("[]"), refused(shape, "invalid length 0, expected struct ShownBody with 1 element at line 1 column 2"));
    EXPECT_EQ(read<TerminalBody>("5"), refused(shape, "invalid type: integer `5`, expected struct TerminalBody at line 1 column 1"));
    EXPECT_EQ(read<AskBody>(R"([true])"), R"(ok {"ask":true})");
}

} // namespace
} // namespace wyvel::api::pair
