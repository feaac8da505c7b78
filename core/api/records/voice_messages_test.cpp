#include "core/api/records/voice_messages.hpp"

#include <gtest/gtest.h>

namespace wyvel::api::voice {
namespace {

TEST(VoiceMessages, WrittenCompactWithTypeFirstAndTheirOwnOmissions) {
    VoiceConfig off;
    off.dictation = false;
    off.languages = {"en"};
    VoiceConfig on = off;
    on.meetings = std::vector<std::string>{};
    on.microphone = "USB Mic";
    on.shortcut.key = config::ShortcutKey::custom;
    on.shortcut.custom = config::CustomKeys{{config::Modifier::control}, std::nullopt};
    on.model = SpeechModel{"whisper-base", "Whisper base", "/m/w.bin"};
    const struct {
        ToVoice message;
        std::string want;
    } cases[] = {
        {off, R"({"type":"config","dictation":false,"shortcut":{"key":"ctrlWin","mode":"doubleTap"},"microphone":null,)"
              R"("languages":["en"],"sounds":false,"model":null})"},
        {on, R"({"type":"config","dictation":false,"meetings":[],"shortcut":{"key":"custom","mode":"doubleTap","custom":)"
             R"({"modifiers":["control"]}},"microphone":"USB Mic","languages":["en"],"sounds":false,"model":{"id":)"
             R"("whisper-base","name":"Whisper base","path":"/m/w.bin"}})"},
        {Notes{NotesStart{"00ab", {}}}, R"({"type":"notes","action":{"kind":"start","meeting":"00ab"}})"},
        {Notes{NotesStart{"00ab", {"zoom"}}}, R"({"type":"notes","action":{"kind":"start","meeting":"00ab","only":["zoom"]}})"},
        {Notes{NotesStop{}}, R"({"type":"notes","action":{"kind":"stop"}})"},
        {Dictate{DictateAction::cancel}, R"({"type":"dictate","action":"cancel"})"},
        {TestShortcut{true}, R"({"type":"testShortcut","on":true})"},
        {TestSystemAudio{}, R"({"type":"testSystemAudio"})"},
        {End{}, R"({"type":"end"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_to_voice(c.message), c.want);
}

TEST(VoiceMessages, ReadByTheirMemberRules) {
    const struct {
        std::string text;
        bool reads;
    } cases[] = {
        {R"({"type":"loading","extra":[1]})", true},
        {R"({"listeningForShortcut":true,"type":"ready"})", true},
        {R"({"type":"ready","backend":null})", false},
        {R"({"type":"listening","microphone":"a","insteadOf":null})", true},
        {R"({"type":"listening","microphone":"a","microphone":"b"})", false},
        {R"({"type":"listening"})", false},
        {R"({"type":"done","text":"hi","outcome":{"kind":"pasted","x":1},"seconds":3,"ms":12})", true},
        {R"({"type":"done","text":"hi","outcome":{"kind":"copied"},"seconds":3,"ms":12})", false},
        {R"({"type":"done","text":"hi","outcome":{"kind":"pasted"},"seconds":3.0,"ms":4294967296})", false},
        {R"({"type":"done","text":"hi","outcome":{"kind":"pasted"},"seconds":3.0,"ms":12.5})", false},
        {R"({"type":"call","app":"zoom","name":"Zoom","active":true})", true},
        {R"({"type":"call","app":"zoom","active":true})", false},
        {R"({"type":"segment","meeting":"m","speaker":"me","startMs":0,"endMs":1,"text":"x"})", false},
        {R"({"type":"segment","meeting":"m","speaker":"them","startMs":-1,"endMs":1,"text":"x"})", false},
        {R"({"type":"segment","meeting":"m","speaker":"them","startMs":0,"endMs":1,"text":"x","text":"y"})", false},
        {R"({"type":"segment","meeting":"m","speaker":"them","startMs":0,"text":"x"})", false},
        {R"({"type":"call","app":"zoom","name":"Zoom","name":"Meet","active":true})", false},
        {R"({"type":"call","app":"zoom","name":"Zoom"})", false},
        {R"({"type":"Ready","listeningForShortcut":true})", false},
        {R"({"listeningForShortcut":true})", false},
        {"{\"type\":\"transcribing\"}\n", true},
        {R"({"type":"transcribing"} {})", false},
        {R"("loading")", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_from_voice(c.text).has_value(), c.reads) << c.text;

    auto segment = read_from_voice(R"({"type":"segment","meeting":"m","speaker":"them","startMs":5,"endMs":9,"text":" hi "})");
    ASSERT_TRUE(segment);
    const auto& heard = std::get<SegmentHeard>(*segment);
    EXPECT_EQ(heard.meeting, "m");
    EXPECT_EQ(heard.segment, (Segment{Speaker::them, 5, 9, " hi "}));
    auto call = read_from_voice(R"({"type":"call","app":"zoom","name":"Zoom","process":null,"active":false})");
    ASSERT_TRUE(call);
    EXPECT_EQ(std::get<Call>(*call).seen, (CallSeen{"zoom", "Zoom", std::nullopt}));
}

// ---- the helper's end ----

using config::ShortcutKey;
using config::ShortcutMode;

const std::string shortcut = R"("shortcut":{"key":"custom","mode":"doubleTap","custom":{"modifiers":["control"],"key":"F9"}})";

TEST(ToVoiceReading, ReadsWhatTheDaemonWrites) {
    auto config = read_to_voice(R"({"type":"config","dictation":true,)" + shortcut +
                                R"(,"microphone":null,"languages":["en"],"sounds":false,"model":{"id":"tiny","name":"Tiny","path":"/m.bin"}})");
    ASSERT_TRUE(config);
    const auto& c = std::get<VoiceConfig>(*config);
    EXPECT_EQ(c.shortcut.key, ShortcutKey::custom);
    EXPECT_EQ(c.shortcut.mode, ShortcutMode::double_tap);
    ASSERT_TRUE(c.shortcut.custom && c.shortcut.custom->key);
    EXPECT_EQ(*c.shortcut.custom->key, "F9");
    EXPECT_FALSE(c.meetings);
    ASSERT_TRUE(c.model);
    EXPECT_EQ(c.model->path, "/m.bin");

    // The tag may stand anywhere, and members nobody names are passed over.
    auto defaults = read_to_voice(R"({"sounds":true,)" + shortcut + R"(,"extra":[1,2],"type":"config"})");
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(std::get<VoiceConfig>(*defaults).dictation);
    EXPECT_TRUE(std::get<VoiceConfig>(*defaults).languages.empty());

    auto notes = read_to_voice(R"({"type":"notes","action":{"kind":"start","meeting":"m1","only":["zoom"]}})");
    ASSERT_TRUE(notes);
    const auto& start = std::get<NotesStart>(std::get<Notes>(*notes).action);
    EXPECT_EQ(start.meeting, "m1");
    EXPECT_EQ(start.only, std::vector<std::string>{"zoom"});

    EXPECT_TRUE(std::holds_alternative<End>(*read_to_voice(R"( {"type":"end","whatever":1} )")));
    EXPECT_EQ(std::get<Dictate>(*read_to_voice(R"({"type":"dictate","action":"cancel"})")).action,
              DictateAction::cancel);
}

TEST(ToVoiceReading, DropsWhatItCannotRead) {
    for (const std::string& text : std::vector<std::string>{
             R"({"type":"dictate","action":"Start"})",
             R"({"type":"Dictate","action":"start"})",
             R"({"action":"start"})",
             R"({"type":"dictate","type":"dictate","action":"start"})",
             R"({"type":"dictate","action":"start","action":"stop"})",
             R"({"type":"testShortcut","on":1})",
             R"({"type":"paste"})",
             R"({"type":"end"} x)",
             R"({"type":"config","sounds":true})",
             R"({"type":"config",)" + shortcut + R"(})",
             R"({"type":"config","sounds":true,"languages":null,)" + shortcut + R"(})",
             R"({"type":"notes","action":{"kind":"pause"}})",
             R"({"type":"notes","action":{"kind":"start","meeting":"m1","only":null}})",
             R"({"type":"config","sounds":true,"model":{"id":"a","name":"b"},)" + shortcut + R"(})",
         }) {
        EXPECT_FALSE(read_to_voice(text)) << text;
    }
}

TEST(FromVoiceWriting, TypeFirstMembersInOrderOptionalsLeftOut) {
    struct Case {
        FromVoice message;
        std::string text;
    };
    std::vector<Case> cases = {
        {Ready{"cpu", true}, R"({"type":"ready","backend":"cpu","listeningForShortcut":true})"},
        {Ready{std::nullopt, false}, R"({"type":"ready","backend":null,"listeningForShortcut":false})"},
        {Loading{}, R"({"type":"loading"})"},
        {Level{json_f32(0.1f)}, R"({"type":"level","level":0.1})"},
        {Level{json_f32(3.0f)}, R"({"type":"level","level":3.0})"},
        {Level{json_f32(std::numeric_limits<float>::infinity())}, R"({"type":"level","level":null})"},
        {Dictated{"hi", Copied{"it's a password field"}, std::nullopt, json_f32(2.3f), 12},
         R"({"type":"done","text":"hi","outcome":{"kind":"copied","reason":"it's a password field"},"app":null,"seconds":2.3,"ms":12})"},
        {Stopped{StopReason::silence}, R"({"type":"stopped","reason":"silence"})"},
        {Failed{"a\x01" "b\n"}, R"({"type":"error","message":"a\u0001b\n"})"},
        {Call{{"zoom", "Zoom", std::nullopt}, true}, R"({"type":"call","app":"zoom","name":"Zoom","active":true})"},
        {NotesStarted{"m1", true, std::nullopt}, R"({"type":"notesStarted","meeting":"m1","farSide":true})"},
        {SegmentHeard{"m1", {Speaker::them, 5, 9, "yo"}},
         R"({"type":"segment","meeting":"m1","speaker":"them","startMs":5,"endMs":9,"text":"yo"})"},
        {SystemAudio{true, std::nullopt}, R"({"type":"systemAudio","heard":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_from_voice(c.message), c.text);
}

} // namespace
} // namespace wyvel::api::voice
