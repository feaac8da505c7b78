#include "core/api/bodies/ai_bodies.hpp"
#include "core/api/testing/read_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::api {
namespace {

using namespace testing;

constexpr std::string_view no_settings =
    R"(ok {"chatDays":null,"commentDays":null,"meetings":null,"mcpMeetings":null,"chatPullRequests":null,)"
    R"("meetingApps":null,"transcriptDays":null,"summaryDays":null,"dictation":null,"shortcut":null,)"
    R"("microphone":null,"languages":null,"sounds":null})";

// The settings body with only its shortcut given, or the refusal.
std::string shortcut(std::string_view value) {
    auto got = read<AiSettingsBody>(R"({"shortcut":)" + std::string(value) + "}");
    auto from = got.find(R"("shortcut":)");
    if (!got.starts_with("ok ") || from == std::string::npos) return got;
    auto to = got.find(R"(,"microphone")");
    return got.substr(from + 11, to - from - 11);
}

TEST(AiBodies, Settings) {
    EXPECT_EQ(read<AiSettingsBody>("{}"), no_settings);
    EXPECT_EQ(read<AiSettingsBody>("[]"), no_settings);
    EXPECT_EQ(read<AiSettingsBody>(R"({"chatDays":null})"), no_settings);
    const Case settings[] = {
        {R"({"chat_days":1})",
         refused(shape, "unknown field `chat_days`, expected one of `chatDays`, `commentDays`, `meetings`, `mcpMeetings`, "
                        "`chatPullRequests`, `meetingApps`, `transcriptDays`, `summaryDays`, `dictation`, `shortcut`, "
                        "`microphone`, `languages`, `sounds` at line 1 column 12")},
        {R"({"chatDays":4294967296})", refused(shape, "chatDays: invalid value: integer `4294967296`, expected u32 at line 1 column 22")},
        {R"({"chatDays":-1})", refused(shape, "chatDays: invalid value: integer `-1`, expected u32 at line 1 column 14")},
        {R"({"chatDays":1.5})", refused(shape, "chatDays: invalid type: floating point `1.5`, expected u32 at line 1 column 15")},
        {R"({"meetingApps":["zoom",null]})", refused(shape, "meetingApps[1]: invalid type: null, expected a string at line 1 column 27")},
        {R"({"sounds":true,"sounds":true})", refused(shape, "duplicate field `sounds` at line 1 column 23")},
    };
    for (const auto& c : settings) EXPECT_EQ(read<AiSettingsBody>(c.body), c.want) << c.body;
    EXPECT_TRUE(read<AiSettingsBody>(R"({"chatDays":4294967295})").starts_with(R"(ok {"chatDays":4294967295,)"));

    const Case shortcuts[] = {
        {R"({"key":"fn","mode":"hold","extra":1})", R"({"key":"fn","mode":"hold"})"},
        {R"({"key":"fn","mode":"Hold"})", R"({"key":"fn","mode":"doubleTap"})"},
        {R"({"key":{"fn":null},"mode":"x"})", R"({"key":"fn","mode":"doubleTap"})"},
        {R"(["ctrlWin","hold"])", R"({"key":"ctrlWin","mode":"hold"})"},
        {R"({"key":"custom","mode":"hold","custom":{}})", R"({"key":"custom","mode":"hold","custom":{"modifiers":[]}})"},
        {R"({"key":"custom","mode":"hold","custom":{"modifiers":["meta"],"key":"KeyD","x":0}})",
         R"({"key":"custom","mode":"hold","custom":{"modifiers":["meta"],"key":"KeyD"}})"},
        {R"({"key":"custom","mode":"hold","custom":[]})", R"({"key":"custom","mode":"hold","custom":{"modifiers":[]}})"},
        {R"({"key":"fn","mode":1})", refused(shape, "shortcut.mode: invalid type: integer `1`, expected a string at line 1 column 32")},
        {R"({"key":"fn"})", refused(shape, "shortcut: missing field `mode` at line 1 column 24")},
        {"{}", refused(shape, "shortcut: missing field `key` at line 1 column 14")},
        {R"(["fn"])", refused(shape, "shortcut: invalid length 1, expected struct Shortcut with 3 elements at line 1 column 18")},
        {R"({"key":"Fn","mode":"hold"})",
         refused(shape, "shortcut.key: unknown variant `Fn`, expected one of `fn`, `controlOption`, `ctrlWin`, `custom` at line 1 column 23")},
        {R"({"key":"custom","mode":"hold","custom":{"modifiers":null}})",
         refused(shape, "shortcut.custom.modifiers: invalid type: null, expected a sequence at line 1 column 68")},
        {R"({"key":"custom","mode":"hold","custom":{"modifiers":[null]}})", refused(syntax, "shortcut.custom.modifiers[0]: expected value at line 1 column 65")},
        {R"({"key":"custom","mode":"hold","custom":{"modifiers":["ctrl"]}})",
         refused(shape, "shortcut.custom.modifiers[0]: unknown variant `ctrl`, expected one of `control`, `alt`, `shift`, `meta` at line 1 column 71")},
    };
    for (const auto& c : shortcuts) EXPECT_EQ(shortcut(c.body), c.want) << c.body;
}

TEST(AiBodies, ModelsEndpointAndChats) {
    EXPECT_EQ(read<ModelChoiceBody>(R"({"job":"speech"})"), R"(ok {"job":"speech","id":null,"quant":null})");
    EXPECT_EQ(read<ModelChoiceBody>(R"(["speech"])"), R"(ok {"job":"speech","id":null,"quant":null})");
    EXPECT_EQ(read<ModelChoiceBody>("{}"), refused(shape, "missing field `job` at line 1 column 2"));
    EXPECT_EQ(read<ModelChoiceBody>("[]"), refused(shape, "invalid length 0, expected struct ModelChoiceBody with 3 elements at line 1 column 2"));
    EXPECT_EQ(read<EndpointChange>(R"({"on":null})"), refused(shape, "on: invalid type: null, expected a boolean at line 1 column 10"));
    EXPECT_EQ(read<EndpointChange>("[]"), refused(shape, "invalid length 0, expected struct EndpointChange with 1 element at line 1 column 2"));

    const Case starts[] = {
        {R"(["hi"])", R"(ok {"text":"hi","meeting":null,"site":null,"changes":null})"},
        {R"({"text":"hi","chat_days":1})", R"(ok {"text":"hi","meeting":null,"site":null,"changes":null})"},
        {R"({"text":"a","text":"a"})", refused(shape, "duplicate field `text` at line 1 column 18")},
        {R"({"text":"hi","changes":{}})", R"(ok {"text":"hi","meeting":null,"site":null,"changes":{"mode":"uncommitted","file":null,"lines":null}})"},
        {R"({"text":"hi","changes":["branch","a.php",[1,2]]})",
         R"(ok {"text":"hi","meeting":null,"site":null,"changes":{"mode":"branch","file":"a.php","lines":{"start":1,"end":2}}})"},
        {R"({"text":"hi","changes":{"lines":{"start":1}}})", refused(shape, "changes.lines: missing field `end` at line 1 column 43")},
        {"{}", refused(shape, "missing field `text` at line 1 column 2")},
    };
    for (const auto& c : starts) EXPECT_EQ(read<ChatStartBody>(c.body), c.want) << c.body;
    EXPECT_EQ(read<ChatMessageBody>("[]"), refused(shape, "invalid length 0, expected struct ChatMessageBody with 1 element at line 1 column 2"));

    EXPECT_EQ(read<ChatConfirmBody>("{}"), refused(shape, "missing field `callId` at line 1 column 2"));
    EXPECT_EQ(read<ChatConfirmBody>(R"(["call-1",true])"), R"(ok {"callId":"call-1","allow":true})");
    EXPECT_EQ(read<ChatConfirmBody>(R"(["call-1"])"),
              refused(shape, "invalid length 1, expected struct ChatConfirmBody with 2 elements at line 1 column 10"));
}

TEST(AiBodies, Voice) {
    const Case dictates[] = {
        {R"({"action":"cancel"})", R"(ok {"action":"cancel"})"},
        {R"({"action":{"stop":null}})", R"(ok {"action":"stop"})"},
        {R"({"action":"Start"})", refused(shape, "action: unknown variant `Start`, expected one of `start`, `stop`, `cancel` at line 1 column 17")},
        {R"({"action":"pause"})", refused(shape, "action: unknown variant `pause`, expected one of `start`, `stop`, `cancel` at line 1 column 17")},
        {"{}", refused(shape, "missing field `action` at line 1 column 2")},
        {"[]", refused(shape, "invalid length 0, expected struct DictateBody with 1 element at line 1 column 2")},
    };
    for (const auto& c : dictates) EXPECT_EQ(read<DictateBody>(c.body), c.want) << c.body;

    const Case lasts[] = {
        {R"({"paste":true})", R"(ok {"index":0,"paste":true})"},
        {R"({"index":2})", refused(shape, "missing field `paste` at line 1 column 11")},
        {R"({"index":null,"paste":true})", refused(shape, "index: invalid type: null, expected u64 at line 1 column 13")},
        {R"({"index":-1,"paste":true})", refused(shape, "index: invalid value: integer `-1`, expected u64 at line 1 column 11")},
        {R"({"index":1.5,"paste":true})", refused(shape, "index: invalid type: floating point `1.5`, expected u64 at line 1 column 12")},
        {"[3,false]", R"(ok {"index":3,"paste":false})"},
        {"[3]", refused(shape, "invalid length 1, expected struct VoiceLastBody with 2 elements at line 1 column 3")},
        {"[]", refused(shape, "invalid length 1, expected struct VoiceLastBody with 2 elements at line 1 column 2")},
    };
    for (const auto& c : lasts) EXPECT_EQ(read<VoiceLastBody>(c.body), c.want) << c.body;

    EXPECT_EQ(read<VoiceFailedBody>(R"({"message":5})"), refused(shape, "message: invalid type: integer `5`, expected a string at line 1 column 12"));
    EXPECT_EQ(read<VoiceFailedBody>(R"({"message":"no mic","code":3})"), R"(ok {"message":"no mic"})");
    EXPECT_EQ(read<VoiceTestBody>(R"({"on":"true"})"), refused(shape, "on: invalid type: string \"true\", expected a boolean at line 1 column 12"));
    EXPECT_EQ(read<VoiceTestBody>(R"({"on":true,"on":true})"), refused(shape, "duplicate field `on` at line 1 column 15"));
    EXPECT_EQ(read<VoiceTestBody>("[]"), refused(shape, "invalid length 0, expected struct VoiceTestBody with 1 element at line 1 column 2"));
}

} // namespace
} // namespace wyvel::api
