#include "voice/voice_messages.hpp"

#include <gtest/gtest.h>

namespace wyvel::voice {
namespace {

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
    const auto& start = std::get<to_voice::NotesStart>(std::get<to_voice::Notes>(*notes).action);
    EXPECT_EQ(start.meeting, "m1");
    EXPECT_EQ(start.only, std::vector<std::string>{"zoom"});

    EXPECT_TRUE(std::holds_alternative<to_voice::End>(*read_to_voice(R"( {"type":"end","whatever":1} )")));
    EXPECT_EQ(std::get<to_voice::Dictate>(*read_to_voice(R"({"type":"dictate","action":"cancel"})")).action,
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
        {from_voice::Ready{"cpu", true}, R"({"type":"ready","backend":"cpu","listeningForShortcut":true})"},
        {from_voice::Ready{std::nullopt, false}, R"({"type":"ready","backend":null,"listeningForShortcut":false})"},
        {from_voice::Loading{}, R"({"type":"loading"})"},
        {from_voice::Level{json_f32(0.1f)}, R"({"type":"level","level":0.1})"},
        {from_voice::Level{json_f32(3.0f)}, R"({"type":"level","level":3.0})"},
        {from_voice::Level{json_f32(std::numeric_limits<float>::infinity())}, R"({"type":"level","level":null})"},
        {from_voice::Dictated{"hi", from_voice::Copied{"it's a password field"}, std::nullopt, json_f32(2.3f), 12},
         R"({"type":"done","text":"hi","outcome":{"kind":"copied","reason":"it's a password field"},"app":null,"seconds":2.3,"ms":12})"},
        {from_voice::Stopped{StopReason::silence}, R"({"type":"stopped","reason":"silence"})"},
        {from_voice::Error{"a\x01" "b\n"}, R"({"type":"error","message":"a\u0001b\n"})"},
        {from_voice::Call{"zoom", "Zoom", "", true}, R"({"type":"call","app":"zoom","name":"Zoom","active":true})"},
        {from_voice::NotesStarted{"m1", true, std::nullopt}, R"({"type":"notesStarted","meeting":"m1","farSide":true})"},
        {from_voice::Segment{"m1", Speaker::them, 5, 9, "yo"},
         R"({"type":"segment","meeting":"m1","speaker":"them","startMs":5,"endMs":9,"text":"yo"})"},
        {from_voice::SystemAudio{true, std::nullopt}, R"({"type":"systemAudio","heard":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_from_voice(c.message), c.text);
}

} // namespace
} // namespace wyvel::voice
