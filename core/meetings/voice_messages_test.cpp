#include "core/meetings/voice_messages.hpp"

#include <gtest/gtest.h>

namespace wyvel::meetings {
namespace {

TEST(VoiceMessages, WrittenCompactWithTypeFirstAndTheirOwnOmissions) {
    VoiceConfig off;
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
    EXPECT_EQ(heard.speaker, api::meetings::Speaker::them);
    EXPECT_EQ(heard.text, " hi ");
    auto call = read_from_voice(R"({"type":"call","app":"zoom","name":"Zoom","process":null,"active":false})");
    ASSERT_TRUE(call);
    EXPECT_EQ(std::get<CallSeen>(*call).process.value_or(""), "");
}

} // namespace
} // namespace wyvel::meetings
