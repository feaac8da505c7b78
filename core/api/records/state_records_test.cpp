// The records of the state answer that clients read: which members each insists on, what the rest
// fall back to, and the array forms with their lengths.

#include "core/api/state.hpp"
#include "core/codec/testing/read_answer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wyvel::api {
namespace {

using codec::testing::AnswerCase;
using codec::testing::expect_answers;

// The text stops before the object's closing brace, so it isn't valid JSON by itself: a case
// appends `}`, or goes through `call_with`, which adds a comma, one member and the brace.
// `hostSharing`, `call` and `cameraLayout` are left out here so that the cases show what they fall
// back to.
const std::string call = R"({"role":"host","state":"live","name":"Ann","waiting":[],"people":[],"muted":false,)"
                         R"("sharing":false,"helper":true,"relay":false)";
// What `call` must become once read and written again. `hostSharing`, `call` and `cameraLayout`
// show up as false, 0 and "row" though the input lacks them, while `you` has no fallback value and
// stays out. Keep `cameraLayout` last: a case below cuts the final six characters, `"row"}`, to
// put another layout in their place.
const std::string bare_call = R"(ok {"role":"host","state":"live","name":"Ann","waiting":[],"people":[],"muted":false,)"
                              R"("sharing":false,"hostSharing":false,"call":0,"helper":true,"relay":false,"cameraLayout":"row"})";

// The call with one more member.
std::string call_with(const std::string& member) { return call + "," + member + "}"; }

// The first `n` elements of a call's array form.
std::string call_array(std::size_t n) {
    // One JSON text per member, in the order the array form expects, so position alone decides
    // which member a value lands in. Several values differ from the defaults (2, 7, `[1]`, "grid")
    // so that a shifted element is noticed. A member added to the middle of the record needs its
    // element at the same place here.
    const std::vector<std::string> all = {
        R"("guest")", R"("live")", "null", "null", R"("Ann")", "null", "2", "[]", "[]", "null", "null", "true",
        "false", "false", "false", "false", "false", "7", "true", "false", "null", "null", "null", "false",
        "false", "[1]", "false", "[]", "false", "0", "null", "null", "null", R"("grid")", "true", "false"};
    // Joins the pieces with a comma before each element but the first, so `n` of 0 gives `[]`.
    // `at` throws when `n` is above the 36 elements listed, where plain indexing would read past
    // the end.
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + all.at(i);
    return out + "]";
}

// Each table pairs an input with what reading it must give: `ok ` and the record as written back,
// or the text of the error. Expected texts are compared with member order and spacing in mind, so
// a change to how a record is written shows up here as well as a change to how it is read.
TEST(PairRecords, TheCallAndItsPeople) {
    // `you` is an optional u8: null counts as absent, 255 is the largest value taken, and 256, -1
    // and 1.0 each fail with their own message. A plain boolean such as `muted` refuses null
    // instead. Unknown members are skipped even when repeated, as `later` is, but a repeated known
    // one is an error.
    const AnswerCase calls[] = {
        {call + "}", bare_call},
        {"{}", "missing field `role`"},
        {R"({"role":"host"})", "missing field `state`"},
        {call_with(R"("you":null)"), bare_call},
        {call_with(R"("you":255)"), R"(ok {"role":"host","state":"live","name":"Ann","you":255,"waiting":[],"people":[],)"
                                     R"("muted":false,"sharing":false,"hostSharing":false,"call":0,"helper":true,"relay":false,"cameraLayout":"row"})"},
        {call_with(R"("you":256)"), "you: invalid value: integer `256`, expected u8"},
        {call_with(R"("you":-1)"), "you: invalid value: integer `-1`, expected u8"},
        {call_with(R"("you":1.0)"), "you: invalid type: floating point `1.0`, expected u8"},
        {R"({"role":"host","state":"s","name":"n","waiting":[],"people":[],"muted":null})",
         "muted: invalid type: null, expected a boolean"},
        {call_with(R"("marking":[300])"), "marking[0]: invalid value: integer `300`, expected u8"},
        {call_with(R"("cameraLayout":"grid")"), bare_call.substr(0, bare_call.size() - 6) + R"("grid"})"},
        {call_with(R"("call":-1)"), "call: invalid value: integer `-1`, expected u64"},
        {call_with(R"("call":2.5)"), "call: invalid type: floating point `2.5`, expected u64"},
        {call_with(R"("later":{"a":[null,"x"]},"later":1)"), bare_call},
        {call_with(R"("name":"Ann")"), "duplicate field `name`", "-"},
        {R"({"role":"Host"})", "role: unknown variant `Host`, expected `host` or `guest`"},
        {R"({"role":1})", "role: expected value", "role: invalid type: integer `1`, expected string or map"},
        {call_array(13), "invalid length 18, expected struct PairView with 36 elements"},
        {call_array(5), "invalid length 6, expected struct PairView with 36 elements"},
        {"true", "invalid type: boolean `true`, expected struct PairView"},
    };
    // The length in an array error is the index of the first element that had to be there, not the
    // number given. With 13 elements, indexes 13 to 17 fall back to defaults and index 18 can't,
    // so the error says 18. With 5, index 5 is filled in and index 6, `you`, is lacking, so it
    // says 6: `you` may be absent from an object but not from an array.
    expect_answers<pair::PairView>(calls);

    // Read from the array form, every member where it belongs; left off at the end, the defaults.
    auto full = codec::decode_json<pair::PairView>(call_array(36));
    // An ASSERT, since the lines below dereference the result: a failed read has to end the test
    // here and print its reason.
    ASSERT_TRUE(full) << full.error().detail();
    EXPECT_EQ(full->role, pair::Role::guest);
    // Counting from 0, `you` is element 6 of the list in `call_array`, `call` is 17, `marking` is
    // 25 and `camera_layout` is 33. Checks spread along the array catch a member that was moved,
    // which a check of the length alone would miss.
    EXPECT_EQ(full->you, 2);
    EXPECT_EQ(full->call, 7u);
    EXPECT_EQ(full->marking, std::vector<std::uint8_t>{1});
    EXPECT_EQ(full->camera_layout, config::CameraLayout::grid);
    EXPECT_TRUE(full->hide_own_camera);
    auto shorter = codec::decode_json<pair::PairView>(call_array(35));
    // With 35 elements the last one is missing and the read still succeeds, unlike the cuts at 5
    // and 13 above, because nothing after the cut is required.
    ASSERT_TRUE(shorter) << shorter.error().detail();
    EXPECT_FALSE(shorter->talking_muted);
    // The array form is read, the object form written, and that read once more. Comparing whole
    // records covers the members not checked one by one above, such as those given as null.
    auto written = codec::write_json(*full);
    auto again = codec::decode_json<pair::PairView>(written);
    ASSERT_TRUE(again) << written;
    EXPECT_EQ(*again, *full) << written;

    const AnswerCase knocks[] = {
        {R"({"id":3,"name":"Ana"})", R"(ok {"id":3,"name":"Ana"})"},
        {R"([3,"Ana"])", R"(ok {"id":3,"name":"Ana"})"},
        {R"({"name":"Ana"})", "missing field `id`"},
        {R"([3])", "invalid length 1, expected struct PairKnockView with 2 elements"},
    };
    expect_answers<pair::PairKnockView>(knocks);

    // `asksShare` is written as false even when the input lacks it, while `browser`, `speaking`,
    // `avatar`, `camera` and `asked` are left out when there is nothing to say. In the array form
    // `asksShare` and `browser` are elements 5 and 6 and can be filled in, but `muted` at 7 can't:
    // five elements therefore report length 7, and eight of the twelve are enough.
    const AnswerCase people[] = {
        {R"({"id":1,"name":"Bo","away":false,"link":"relayed","asksControl":true,"muted":true})",
         R"(ok {"id":1,"name":"Bo","away":false,"link":"relayed","asksControl":true,"asksShare":false,"muted":true})"},
        {R"({"id":1,"name":"Bo","away":false,"link":"direct","asksControl":true})", "missing field `muted`"},
        {R"([1,"Bo",false,"direct",false])", "invalid length 7, expected struct PairPersonView with 12 elements"},
        {R"([1,"Bo",false,"direct",false,true,true,false])",
         R"(ok {"id":1,"name":"Bo","away":false,"link":"direct","asksControl":false,"asksShare":true,)"
         R"("browser":true,"muted":false})"},
        // What a person has, and only that, is written.
        {R"({"id":2,"name":"Cy","away":false,"link":"direct","asksControl":false,"muted":false,"speaking":true,)"
         R"("avatar":"data:image/jpeg;base64,AA","camera":true,"asked":["mic"]})",
         R"(ok {"id":2,"name":"Cy","away":false,"link":"direct","asksControl":false,"asksShare":false,"muted":false,)"
         R"("speaking":true,"avatar":"data:image/jpeg;base64,AA","camera":true,"asked":["mic"]})"},
        {R"({"id":256})", "id: invalid value: integer `256`, expected u8"},
        {R"({"link":"p2p"})", "link: unknown variant `p2p`, expected one of `connecting`, `direct`, `relayed`, `failed`"},
        {R"({"asked":["mic","speaker"]})",
         "asked[1]: unknown variant `speaker`, expected one of `mic`, `camera`, `screen`, `control`"},
    };
    expect_answers<pair::PairPersonView>(people);

    // The first case gives `what` before `from` and gets them back the other way round: members
    // are written in the record's own order, whatever the order of the input. The array form
    // follows that order too, so `[1,"screen"]` is `from` and `what` with `untilMs` lacking.
    const AnswerCase asks[] = {
        {R"({"what":"mic","from":1,"untilMs":0})", R"(ok {"from":1,"what":"mic","untilMs":0})"},
        {R"({"what":"microphone"})",
         "what: unknown variant `microphone`, expected one of `mic`, `camera`, `screen`, `control`"},
        {R"([1,"screen"])", "invalid length 2, expected struct PairAskView with 3 elements"},
    };
    expect_answers<pair::PairAskView>(asks);

    // `keys` is written as null when absent, where most optional members here are dropped. An
    // object may leave it out, but an array has to hold its place: with six elements the final 2
    // sits at index 5, where `keys` belongs, and `run` at index 6 is lacking. With five, `keys`
    // itself is the first one lacking, so the length is 5.
    const AnswerCase terminals[] = {
        {R"({"id":"t1","site":"shop","title":"zsh","cols":80,"rows":24,"run":2})",
         R"(ok {"id":"t1","site":"shop","title":"zsh","cols":80,"rows":24,"keys":null,"run":2})"},
        {R"(["t1","shop","zsh",80,24,null,2])",
         R"(ok {"id":"t1","site":"shop","title":"zsh","cols":80,"rows":24,"keys":null,"run":2})"},
        {R"(["t1","shop","zsh",80,24,2])", "invalid length 6, expected struct PairTerminalView with 7 elements"},
        {R"(["t1","shop","zsh",80,24])", "invalid length 5, expected struct PairTerminalView with 7 elements"},
    };
    expect_answers<pair::PairTerminalView>(terminals);

    // `defaultMicrophone` can be left out in both forms, so `[[],[]]` is a complete answer,
    // whereas both lists are required even when empty. The last case shows that an error inside a
    // list carries the path to the element, `microphones[0]`, ahead of the nested record's own
    // message.
    const AnswerCase devices[] = {
        {R"({"microphones":[{"id":"m","name":"Mic"}],"cameras":[]})",
         R"(ok {"microphones":[{"id":"m","name":"Mic"}],"cameras":[]})"},
        {R"([[],[]])", R"(ok {"microphones":[],"cameras":[]})"},
        {R"({"microphones":[],"cameras":[],"defaultMicrophone":"m"})", R"(ok {"microphones":[],"cameras":[],"defaultMicrophone":"m"})"},
        {R"({"microphones":[]})", "missing field `cameras`"},
        {R"({"microphones":[["m"]],"cameras":[]})", "microphones[0]: invalid length 1, expected struct Device with 2 elements"},
    };
    expect_answers<pair::Devices>(devices);
}

TEST(PairRecords, SettingsViewTakesItsOwnMembersAndLeavesTheRestToTheSettings) {
    // The settings sit in a nested `settings` member in C++ but side by side with the view's own
    // members in JSON. So `name` and `hideWyvel` in the input must end up in `full_view.settings`,
    // and `relayKeyId` and `avatar` in the view.
    PairSettingsView bare_view;
    bare_view.default_name = "Ana";
    PairSettingsView full_view = bare_view;
    full_view.settings.name = "Bo";
    full_view.settings.hide_wyvel = false;
    full_view.relay_key = true;
    full_view.relay_key_id = "k1";
    full_view.avatar = true;
    // Errors from the settings have no `settings.` prefix, as with `startMuted`, because JSON has
    // no such level. A repeated settings member is still caught although the view doesn't own it.
    // There is no array form: with the two sets of members mixed, `[false]` is refused as a
    // sequence whatever it holds.
    const AnswerCase views[] = {
        {R"({"defaultName":"Ana","relayKey":false})", "ok " + codec::write_json(bare_view)},
        {R"({"relayKey":false,"name":"Bo"})", "missing field `defaultName`"},
        {R"({"defaultName":"Ana"})", "missing field `relayKey`"},
        {R"({"defaultName":"Ana","relayKey":true,"relayKeyId":"k1","avatar":true,"hideWyvel":false,"name":"Bo"})",
         "ok " + codec::write_json(full_view)},
        {R"({"defaultName":"Ana","relayKey":false,"startMuted":"yes"})",
         R"(startMuted: invalid type: string "yes", expected a boolean)"},
        {R"({"defaultName":"Ana","relayKey":false,"name":"a","name":"b"})", "duplicate field `name`", "-"},
        {"[false]", "invalid type: sequence, expected struct PairSettingsView"},
    };
    expect_answers<PairSettingsView>(views);
    // The table builds its expected text from a default record, so it would still pass if a
    // default changed. These checks pin the default values themselves: `hide_wyvel` is true and
    // the protected list has eleven entries in a fixed order at its front.
    auto bare = codec::decode_json<PairSettingsView>(R"({"defaultName":"Ana","relayKey":false})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->settings.hide_wyvel);
    EXPECT_EQ(bare->settings.protected_apps.size(), 11u);
    EXPECT_EQ(bare->settings.protected_apps.front(), "com.apple.keychainaccess");
}

TEST(VoiceRecords, PresenceAndArrayLengths) {
    // `helper` is left out here and must come back as false in `read`, and the optional members
    // must stay out of it.
    const std::string view = R"({"wanted":true,"connected":false,"phase":"listening","listeningForShortcut":true,)"
                             R"("modelReady":false,"recent":[]})";
    const std::string read = R"(ok {"wanted":true,"helper":false,"connected":false,"phase":"listening",)"
                             R"("listeningForShortcut":true,"modelReady":false,"recent":[]})";
    // `view.substr(1)` drops the opening brace so that extra members can be put ahead of the rest.
    // Null is the same as absent for `sinceMs`, `microphone`, `backend` and `error`, but not for
    // `helper`, which has a default yet must be a boolean when given. In the array form `[true]`
    // reports length 2, not 1: `helper` at index 1 is filled in and `connected` at index 2 is the
    // first that can't be.
    const AnswerCase views[] = {
        {view, read},
        {R"({"sinceMs":null,"microphone":null,"backend":null,"error":null,)" + view.substr(1), read},
        {R"({"helper":null,)" + view.substr(1), "helper: invalid type: null, expected a boolean"},
        {R"({"wanted":true,"connected":false,"phase":"p","listeningForShortcut":true,"modelReady":false})",
         "missing field `recent`"},
        {R"({"phase":7})", "phase: invalid type: integer `7`, expected a string"},
        {R"([true,false,true,"p",null,null,null,true,true,null])",
         "invalid length 10, expected struct VoiceView with 11 elements"},
        {"[true]", "invalid length 2, expected struct VoiceView with 11 elements"},
        {R"([true,true,true,"p",5,"Mic",null,true,true,null,[["hi",5]]])",
         R"(ok {"wanted":true,"helper":true,"connected":true,"phase":"p","sinceMs":5,"microphone":"Mic",)"
         R"("listeningForShortcut":true,"modelReady":true,"recent":[{"text":"hi","atMs":5}]})"},
    };
    expect_answers<VoiceView>(views);

    // `app` may be left off the end of the array, so two or three elements are fine, but a fourth
    // is refused: extra elements are an error where extra object members are skipped. `atMs` is an
    // unsigned whole number, so 1.5 fails on its type and -1 on its value.
    const AnswerCase recents[] = {
        {R"(["hi",0])", R"(ok {"text":"hi","atMs":0})"},
        {R"(["hi",0,"Editor"])", R"(ok {"text":"hi","atMs":0,"app":"Editor"})"},
        {R"(["hi",0,null,1])", "trailing characters", "invalid length 4, expected fewer elements in array"},
        {R"({"text":"hi","atMs":1.5})", "atMs: invalid type: floating point `1.5`, expected u64"},
        {R"({"text":"hi","atMs":-1})", "atMs: invalid value: integer `-1`, expected u64"},
    };
    expect_answers<Recent>(recents);

    // The settings: every member falls back on the default record, in either form.
    const std::string defaults = "ok " + codec::write_json(config::AiSettings{});
    // Differs from the default record in the speech model alone, and the model has no second part,
    // to match `["whisper"]`, an array one element short of the full two.
    config::AiSettings whisper;
    whisper.speech_model = config::ModelChoice{"whisper", std::nullopt};
    // An empty object, an empty array and an array that stops after four members all give the
    // default record. Falling back covers absent members, not wrong ones: null is refused for
    // `shortcut`, though `speechModel` takes it as no choice. 4294967296 is one more than a u32
    // holds.
    const AnswerCase settings[] = {
        {"{}", defaults},
        {"[]", defaults},
        {"[false,false,false,false]", defaults},
        {R"({"transcriptDays":4294967296})", "transcriptDays: invalid value: integer `4294967296`, expected u32"},
        {R"({"shortcut":null})", "shortcut: invalid type: null, expected struct Shortcut"},
        {R"({"speechModel":null})", defaults},
        {R"({"speechModel":["whisper"]})",
         "ok " + codec::write_json(whisper)},
    };
    expect_answers<config::AiSettings>(settings);
    // `mode` is lenient about its text and nothing else: "Hold" and the empty string become
    // `doubleTap` instead of an error, but a boolean is refused and the member has to be present.
    // The modifiers under `custom` are strict, and one unknown name fails the whole read.
    const AnswerCase shortcuts[] = {
        {R"({"key":"fn","mode":"hold"})", R"(ok {"key":"fn","mode":"hold"})"},
        {R"({"key":"fn","mode":"Hold"})", R"(ok {"key":"fn","mode":"doubleTap"})"},
        {R"({"key":"fn","mode":""})", R"(ok {"key":"fn","mode":"doubleTap"})"},
        {R"({"key":"fn","mode":true})", "mode: invalid type: boolean `true`, expected a string"},
        {R"({"mode":"hold"})", "missing field `key`"},
        {R"({"key":"fn"})", "missing field `mode`"},
        {R"({"key":"custom","mode":"hold","custom":{"modifiers":["control","hyper"]}})",
         "custom.modifiers[1]: unknown variant `hyper`, expected one of `control`, `alt`, `shift`, `meta`"},
    };
    expect_answers<config::Shortcut>(shortcuts);
}

TEST(ModelRecords, FitIsTaggedByItsOwnMember) {
    // `fit` decides which other members are needed, and it may stand anywhere in the object:
    // `needGb` comes first in the second case and is still read. Members the variant doesn't have
    // are ignored, so `fits` drops `needGb`. In an array the tag is the first element and isn't
    // counted: `["maySlow",2]` has length 1 of 2.
    const AnswerCase fits[] = {
        {R"({"fit":"fits","needGb":1})", R"(ok {"fit":"fits"})"},
        {R"({"needGb":2,"fit":"maySlow","gpuGb":1.5})", R"(ok {"fit":"maySlow","needGb":2.0,"gpuGb":1.5})"},
        {R"(["tooLarge",8,4])", R"(ok {"fit":"tooLarge","needGb":8.0,"ramGb":4.0})"},
        {R"({"fit":"maySlow","needGb":2})", "missing field `gpuGb`"},
        {R"(["maySlow",2])", "invalid length 1, expected struct variant Fit::MaySlow with 2 elements"},
        {R"({"fit":"tooLarge","ramGb":"8","needGb":1})", R"(ramGb: invalid type: string "8", expected f32)"},
        {R"({"fit":"huge"})", "fit: unknown variant `huge`, expected one of `fits`, `maySlow`, `tooLarge`"},
        {R"({"fit":1})", "fit: invalid type: integer `1`, expected variant identifier"},
        {R"({"needGb":1})", "missing field `fit`"},
        {"[]", "missing field `fit`"},
        {R"({"fit":"fits","fit":"fits"})", "duplicate field `fit`", "-"},
        {R"("fits")", R"(invalid type: string "fits", expected internally tagged enum Fit)"},
    };
    expect_answers<Fit>(fits);

    // A complete file record whose written form is the same text, spliced into the object case
    // below.
    const std::string file = R"({"quant":"q4","size":5,"fit":{"fit":"fits"},"installed":false})";
    // Object and array forms can be mixed at any level, as with `hardware` and `jobs` given as
    // arrays inside an object. The array of six elements is accepted although the record has
    // seven, because the last may be left off; with five, `diskUsed` at index 5 is lacking. Whole
    // numbers read into the gigabyte members come back as 16.0 and 8.0, and an absent `gpuGb` is
    // written as null.
    const AnswerCase views[] = {
        {R"({"hardware":[false,false,16,null,"vulkan"],"published":true,"jobs":[["speech",["w","q8"],["w","q5"],true]],)"
         R"("models":[{"id":"w","kind":"speech","name":"W","license":"MIT","notice":"","languages":["en"],"files":[)" +
             file + "]}],\"diskUsed\":0}",
         R"(ok {"hardware":{"mac":false,"appleSilicon":false,"ramGb":16.0,"gpuGb":null,"backend":"vulkan"},)"
         R"("published":true,"jobs":[{"job":"speech","recommended":{"id":"w","quant":"q8"},"chosen":{"id":"w",)"
         R"("quant":"q5"},"custom":true}],"models":[{"id":"w","kind":"speech","name":"W","license":"MIT","notice":"",)"
         R"("languages":["en"],"files":[{"quant":"q4","size":5,"fit":{"fit":"fits"},"installed":false}]}],"diskUsed":0})"},
        {R"([[false,false,8,2.5,"cpu"],false,null,[],[],10])",
         R"(ok {"hardware":{"mac":false,"appleSilicon":false,"ramGb":8.0,"gpuGb":2.5,"backend":"cpu"},)"
         R"("published":false,"jobs":[],"models":[],"diskUsed":10})"},
        {R"([[false,false,8,2.5,"cpu"],false,null,[],[]])", "invalid length 5, expected struct ModelsView with 7 elements"},
        {R"({"hardware":{"mac":false,"appleSilicon":false,"ramGb":8,"backend":"gpu"}})",
         "hardware.backend: unknown variant `gpu`, expected one of `metal`, `vulkan`, `cpu`"},
        {R"({"models":[{"kind":"tts"}]})", "models[0].kind: unknown variant `tts`, expected one of `speech`, `vad`, `llm`"},
        {R"({"jobs":[{"job":"speech","recommended":{"id":"w"}}]})", "jobs[0].recommended: missing field `quant`"},
    };
    expect_answers<ModelsView>(views);
}

// Each record's own name in the errors of a value of the wrong kind and of an array cut short.
template <class T>
void expect_named(std::string_view name, const std::string& short_array, int given, int elements) {
    // `given` is the length the error must report. It equals the number of elements in
    // `short_array` provided the array is cut right before a required element; if the next one
    // could be filled in, the error would name a later index instead.
    const AnswerCase cases[] = {
        {"1", fmt::format("invalid type: integer `1`, expected struct {}", name)},
        {short_array, fmt::format("invalid length {}, expected struct {} with {} elements", given, name, elements)},
    };
    expect_answers<T>(cases);
}

TEST(ModelAndMeetingRecords, EachNamesItselfInItsErrors) {
    // The arrays stop where the next element is required, which need not be the last one:
    // `EndpointView` is cut at 2 of 4 and `CallView` at 6 of 8. For `ModelChoice` and `ActionItem`
    // the array is empty, since one element is already enough for them.
    expect_named<Hardware>("Hardware", "[false,false,8,null]", 4, 5);
    expect_named<JobView>("JobView", R"(["speech",["w","q"],["w","q"]])", 3, 4);
    expect_named<Choice>("Choice", R"(["w"])", 1, 2);
    expect_named<ModelView>("ModelView", R"(["w","speech","W","MIT","",[]])", 6, 7);
    expect_named<FileView>("FileView", R"(["q",1,{"fit":"fits"},true,null])", 5, 6);
    expect_named<config::ModelChoice>("ModelChoice", "[]", 0, 2);
    expect_named<LlmStatus>("LlmStatus", R"(["loading",null,null])", 3, 4);
    expect_named<EndpointView>("EndpointView", "[true,true]", 2, 4);
    expect_named<meetings::CallView>("CallView", R"(["zoom","Sync","q",1,true,false])", 6, 8);
    expect_named<meetings::ReadyView>("ReadyView", R"(["m","t"])", 2, 3);
    expect_named<meetings::Summarizing>("Summarizing", R"(["m",1])", 2, 3);
    expect_named<meetings::Segment>("Segment", R"(["you",0,5])", 3, 4);
    expect_named<meetings::ActionItem>("ActionItem", "[]", 0, 3);
}

TEST(MeetingRecords, PresenceAndArrayLengths) {
    using namespace meetings;
    // `on` is the one member that has to be there, so `[true]` is a whole answer and `[]` fails at
    // length 0. The counts inside `summarizing` and `ready` don't accept negative or fractional
    // values, and their errors carry the full path, as in `summarizing.part`.
    const AnswerCase views[] = {
        {R"({"on":true})", R"(ok {"on":true,"kept":false})"},
        {"[true]", R"(ok {"on":true,"kept":false})"},
        {"{}", "missing field `on`"},
        {"[]", "invalid length 0, expected struct MeetingsView with 7 elements"},
        {R"([false,null,null,{"id":"m","title":"Standup","minutes":15},null,["m",2,3],true])",
         R"(ok {"on":false,"ready":{"id":"m","title":"Standup","minutes":15},"summarizing":{"id":"m","part":2,)"
         R"("parts":3},"kept":true})"},
        {R"({"on":true,"summarizing":{"id":"m","part":-1,"parts":3}})",
         "summarizing.part: invalid value: integer `-1`, expected usize"},
        {R"({"on":true,"ready":{"id":"m","title":"t","minutes":1.5}})",
         "ready.minutes: invalid type: floating point `1.5`, expected u64"},
    };
    expect_answers<MeetingsView>(views);

    // `declined` is required even though `process` after it is optional, and `process` is written
    // only when given.
    const AnswerCase calls[] = {
        {R"({"app":"zoom","name":"Sync","question":"Take notes?","sinceMs":1,"asking":true,"ignored":false,"declined":false})",
         R"(ok {"app":"zoom","name":"Sync","question":"Take notes?","sinceMs":1,"asking":true,"ignored":false,)"
         R"("declined":false})"},
        {R"({"app":"zoom","name":"Sync","question":"q","sinceMs":1,"asking":true,"ignored":false})",
         "missing field `declined`"},
        {R"(["zoom","Sync","q",1,true,false,false,"zoom.us"])",
         R"(ok {"app":"zoom","name":"Sync","question":"q","sinceMs":1,"asking":true,"ignored":false,)"
         R"("declined":false,"process":"zoom.us"})"},
    };
    expect_answers<CallView>(calls);

    // Both short arrays report length 4. With three elements `farSide` at index 3 is filled in and
    // `finishing` at index 4 is the first one lacking; with four, `farSide` is given and
    // `finishing` is still lacking.
    const AnswerCase recordings[] = {
        {R"({"id":"m","title":"t","sinceMs":1,"farSide":null,"finishing":false})",
         R"(ok {"id":"m","title":"t","sinceMs":1,"finishing":false})"},
        {R"(["m","t",1])", "invalid length 4, expected struct RecordingView with 5 elements"},
        {R"(["m","t",1,true])", "invalid length 4, expected struct RecordingView with 5 elements"},
    };
    expect_answers<RecordingView>(recordings);

    // The seventh element has to be present in the array even if it is null, while the object may
    // leave that member out. 4294967295 is the largest `attempts` a u32 holds, and one more is
    // refused. `["Ship it"]` is a whole action with its later elements left off.
    const AnswerCase jobs[] = {
        {R"({"state":"done","attempts":1,"parts":[],"actions":[]})",
         R"(ok {"state":"done","attempts":1,"parts":[],"actions":[]})"},
        {R"(["done",1,null,[],null,[]])", "invalid length 6, expected struct SummaryJob with 7 elements"},
        {R"(["done",4294967295,null,["a"],"# S",[["Ship it"]],null])",
         R"(ok {"state":"done","attempts":4294967295,"parts":["a"],"summary":"# S","actions":[{"text":"Ship it"}]})"},
        {R"({"attempts":4294967296})", "attempts: invalid value: integer `4294967296`, expected u32"},
    };
    expect_answers<SummaryJob>(jobs);

    const AnswerCase segments[] = {
        {R"(["them",0,5,"hello"])", R"(ok {"speaker":"them","startMs":0,"endMs":5,"text":"hello"})"},
        {R"({"speaker":"me"})", "speaker: unknown variant `me`, expected `you` or `them`"},
        {R"({"speaker":"you","startMs":0,"text":"x"})", "missing field `endMs`"},
    };
    expect_answers<Segment>(segments);

    // `segments` isn't a member of the summary, so its content, here a number that is no segment,
    // is skipped unread. The nine-element array lacks its tenth, which must be there.
    const AnswerCase summaries[] = {
        {R"({"id":"m","title":"t","startedMs":1,"endedMs":null,"farSide":true,"keepTranscript":false,"segments":[1]})",
         R"(ok {"id":"m","title":"t","startedMs":1,"farSide":true,"keepTranscript":false})"},
        {R"({"id":"m","title":"t","startedMs":1,"farSide":true})", "missing field `keepTranscript`"},
        {R"(["m","t",null,1,null,null,true,false,null])", "invalid length 9, expected struct MeetingSummary with 10 elements"},
    };
    expect_answers<MeetingSummary>(summaries);
}

TEST(WebhookRecords, ViewTakesItsOwnMembersAndTheDefinitionFromTheRest) {
    using namespace webhooks;
    // Holds the view's own five members and nothing of the definition, so everything else in
    // `bare_read` is a default.
    const std::string bare = R"({"id":"stripe","state":"stopped","hasSecret":false,"deliveries":0,"held":0})";
    const std::string bare_read =
        R"(ok {"id":"stripe","address":"random","provider":"none","generic":{"header":"X-Signature","algorithm":)"
        R"("sha256","encoding":"hex","prefix":""},"toleranceSecs":300,"destinations":[],"rejectInvalid":false,)"
        R"("hold":false,"running":false,"state":"stopped","hasSecret":false,"deliveries":0,"held":0})";
    // Drops the closing brace, adds the given members and closes the object again, so a member
    // already in `bare` can be repeated.
    auto with = [&](const std::string& members) { return bare.substr(0, bare.size() - 1) + "," + members + "}"; };
    // Members the view doesn't own go to the definition, and one that neither knows, `colour`, is
    // ignored. Defaults apply inside nested records too: `generic` with just an `algorithm` keeps
    // the default header, encoding and prefix, and a `reply` with just a status gets an empty body
    // and no delay. As with the pair settings, the mixed members rule out an array form.
    const AnswerCase views[] = {
        {bare, bare_read},
        {with(R"("colour":"red")"), bare_read},
        {R"({"state":"stopped","hasSecret":false,"deliveries":0})", "missing field `id`"},
        {with(R"("hold":"yes")"), R"(hold: invalid type: string "yes", expected a boolean)"},
        {with(R"("name":"a","name":"b")"), "duplicate field `name`", "-"},
        {with(R"("id":"again")"), "duplicate field `id`", "-"},
        {R"({"id":"s","state":"stopped","hasSecret":false,"deliveries":-1,"held":0})",
         "deliveries: invalid value: integer `-1`, expected usize"},
        {R"({"id":"s","state":"stopped","hasSecret":false,"deliveries":0,"held":2.5})",
         "held: invalid type: floating point `2.5`, expected usize"},
        {with(R"("provider":"lemonSqueezy","generic":{"algorithm":"sha1"},"toleranceSecs":60,)"
              R"("destinations":[["shop","/hooks"]],"reply":{"status":202})"),
         R"(ok {"id":"stripe","address":"random","provider":"lemonSqueezy","generic":{"header":"X-Signature",)"
         R"("algorithm":"sha1","encoding":"hex","prefix":""},"toleranceSecs":60,"destinations":[{"site":"shop",)"
         R"("path":"/hooks"}],"reply":{"status":202,"body":"","delaySecs":0},"rejectInvalid":false,"hold":false,)"
         R"("running":false,"state":"stopped","hasSecret":false,"deliveries":0,"held":0})"},
        {with(R"("destinations":[["shop"]])"), "destinations[0]: invalid length 1, expected struct Destination with 2 elements"},
        {with(R"("destinations":[{"site":"shop"}])"), "destinations[0]: missing field `path`"},
        // The definition is read from members set aside: a repeat inside them is still a repeat.
        {with(R"("destinations":[{"site":"a","site":"b","path":"/"}])"), "destinations[0]: duplicate field `site`", "-"},
        {with(R"("generic":{"header":"A","header":"B"})"), "generic: duplicate field `header`", "-"},
        {with(R"("provider":"Stripe")"),
         "provider: unknown variant `Stripe`, expected one of `stripe`, `github`, `shopify`, `slack`, `standard`, "
         "`paddle`, `lemonSqueezy`, `generic`, `none`"},
        {"[]", "invalid type: sequence, expected struct WebhookView"},
    };
    expect_answers<WebhookView>(views);

    // A failure of the definition is found after the view's own members, just past its closing brace.
    auto late = codec::decode_json<WebhookView>(with(R"("hold":"yes")"));
    // Both checks must end the test on failure: the first guards `error()`, the second the
    // dereference of the position.
    ASSERT_FALSE(late);
    ASSERT_TRUE(late.error().position);
    // The input is one line of 88 characters, so the column must be 88, the end of the object, and
    // not the place where `hold` stands.
    EXPECT_EQ(late.error().position->column, with(R"("hold":"yes")").size());
}

TEST(NotificationRecords, LevelsFallBackOneByOne) {
    const std::string defaults = "ok " + codec::write_json(config::NotificationSettings{});
    // Only the mail level changes. The case built on it shows that giving one level leaves the
    // others at their defaults.
    config::NotificationSettings quiet_mail;
    quiet_mail.levels.mail = config::Level::off;
    // `levels` is the first element of the array form, and `menuBarCount` refuses null although it
    // can be left out. An unknown level is an error here, unlike the shortcut's `mode`, which
    // falls back. The record has two elements, so a third is refused.
    const AnswerCase settings[] = {
        {"{}", defaults},
        {"[]", defaults},
        {R"([{"mail":"off"}])", "ok " + codec::write_json(quiet_mail)},
        {R"({"menuBarCount":null})", "menuBarCount: invalid type: null, expected a boolean"},
        {R"({"levels":{"mail":"loud"}})", "levels.mail: unknown variant `loud`, expected one of `off`, `app`, `system`"},
        {R"([{},true,1])", "trailing characters", "invalid length 3, expected fewer elements in array"},
    };
    expect_answers<config::NotificationSettings>(settings);
}

TEST(WorkspaceRecords, PresenceAndArrayLengths) {
    // `error` may be absent or null in an object and is then not written, but the array needs all
    // seven elements, so a job without an error ends in null. The steps follow the same rule with
    // three. A bad step is reported ahead of the missing `name`, because members are checked for
    // presence after the object has been read.
    const AnswerCase jobs[] = {
        {R"({"name":"feat","site":"shop","kind":"add","steps":[],"log":[],"state":"running","error":null})",
         R"(ok {"name":"feat","site":"shop","kind":"add","steps":[],"log":[],"state":"running"})"},
        {R"(["feat","shop","add",[["Check out","done",null]],["a"],"failed"])",
         "invalid length 6, expected struct WorkspaceJob with 7 elements"},
        {R"({"steps":[["Check out","done"]]})", "steps[0]: invalid length 2, expected struct NewSiteStep with 3 elements"},
        {R"(["feat","shop","add",[["Check out","done",null]],["a"],"failed","no git"])",
         R"(ok {"name":"feat","site":"shop","kind":"add","steps":[{"label":"Check out","state":"done"}],"log":["a"],)"
         R"("state":"failed","error":"no git"})"},
        {R"({"name":"feat","site":"shop","kind":"add","steps":[],"state":"running"})", "missing field `log`"},
        {R"({"steps":[{"label":"x"}]})", "steps[0]: missing field `state`"},
    };
    expect_answers<WorkspaceJob>(jobs);

    // Already in the order and form the record is written in, so the first case expects it back
    // unchanged.
    const std::string view = R"({"name":"feat","domain":"feat.shop.test","branch":"feat","base":"main",)"
                             R"("folder":"/w/feat","displayFolder":"~/w/feat","database":"copy","ahead":0,"dirty":0})";
    // Names match by exact case: `DisplayFolder` counts as an unknown member, so `displayFolder`
    // is missing. A database mode can also be written as `{"copy":null}`; that case gets past
    // `database` and fails later, on `domain`. In the array the null at index 7 holds the place of
    // a member that isn't written when absent.
    const AnswerCase views[] = {
        {view, "ok " + view},
        {R"({"ahead":4294967296})", "ahead: invalid value: integer `4294967296`, expected u32"},
        {R"({"database":"Copy"})", "database: unknown variant `Copy`, expected one of `shared`, `copy`, `empty`"},
        {R"({"database":{"copy":null},"name":"x"})", "missing field `domain`"},
        {R"({"database":null})", "database: expected value", "database: invalid type: null, expected string or map"},
        {R"({"name":"feat","domain":"d","branch":"b","base":"m","folder":"f","DisplayFolder":"f"})",
         "missing field `displayFolder`"},
        {R"(["feat","d","b","m","f","~f","empty",null,1,2])",
         R"(ok {"name":"feat","domain":"d","branch":"b","base":"m","folder":"f","displayFolder":"~f",)"
         R"("database":"empty","ahead":1,"dirty":2})"},
    };
    expect_answers<WorkspaceView>(views);

    // Both spellings of a mode are accepted in the list, so the second case fails no earlier than
    // its incomplete workspace. The nulls at indexes 2 and 4 of the array stand for optional
    // members and leave no trace in the output.
    const AnswerCase lists[] = {
        {R"({"site":"shop","repo":true,"modes":[],"trusted":false,"hooks":false,"workspaces":[]})",
         R"(ok {"site":"shop","repo":true,"modes":[],"trusted":false,"hooks":false,"workspaces":[]})"},
        {R"({"site":"shop","repo":true,"modes":["shared",{"copy":null}],"trusted":false,"hooks":false,)"
         R"("workspaces":[{"name":"feat"}]})",
         "workspaces[0]: missing field `domain`"},
        {R"(["shop",true,null,["empty"],null,true,true,[]])",
         R"(ok {"site":"shop","repo":true,"modes":["empty"],"trusted":true,"hooks":true,"workspaces":[]})"},
    };
    expect_answers<WorkspacesView>(lists);

    // The array of six fails even though its last elements are null: the seventh has to be given
    // as well.
    const AnswerCase removals[] = {
        {R"({"name":"feat","folder":"/w","uncommitted":["a.php"],"untracked":2,"database":"shop_feat"})",
         R"(ok {"name":"feat","folder":"/w","uncommitted":["a.php"],"untracked":2,"database":"shop_feat"})"},
        {R"({"untracked":-1})", "untracked: invalid value: integer `-1`, expected u32"},
        {R"(["feat","/w",[],0,null,null])", "invalid length 6, expected struct WorkspaceRemoval with 7 elements"},
    };
    expect_answers<WorkspaceRemoval>(removals);
}

} // namespace
} // namespace wyvel::api
