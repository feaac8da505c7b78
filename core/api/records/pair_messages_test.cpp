// The pair protocol as both of its ends read and write it: the helper reads commands and writes
// reports, the daemon the other way round, and both read and write the signals inside them.
#include "core/api/records/pair_messages.hpp"

#include <gtest/gtest.h>

namespace wyvel::api::pair {
namespace {

// Expected texts are compared as whole strings, so member order, spelling and what is left out all
// count. The second half reads texts no writer here produces, to show how much the reader bends
// and where it stops.
TEST(PairMessages, SignalsKeepTheirWireForm) {
    // Absence has two forms. Control's missing peer is written as an explicit null, while Hello's
    // empty optionals and its false flag vanish from the text. Admitted writes screen even when it
    // is false, because a text without it reads as true, as checked further down.
    const std::vector<std::pair<Signal, std::string>> written = {
        {signal::Waiting{}, R"({"t":"waiting"})"},
        {signal::Hello{"c", "n", std::nullopt, false, std::nullopt}, R"({"t":"hello","token":"c","name":"n"})"},
        {signal::Control{}, R"({"t":"control","peer":null})"},
        {signal::Sharer{}, R"({"t":"sharer","screen":true})"},
        {signal::Admitted{1, {{0, "host"}}, {IceServer{{"stun:x:3478"}, "", ""}}, "ab", false, {}, {}},
         R"({"t":"admitted","you":1,"peers":[[0,"host"]],"ice_servers":[{"urls":["stun:x:3478"],"username":"","credential":""}],"rejoin":"ab","screen":false})"},
    };
    for (const auto& [signal, text] : written) EXPECT_EQ(write_signal(signal), text);

    // A member the signal does not declare, here x, is skipped and does not fail the read.
    EXPECT_TRUE(std::holds_alternative<signal::Ping>(*read_signal(R"({"t":"ping","x":1})")));
    // The tag comes last here. The writer puts it first, but the reader has to find it wherever it
    // stands before it can choose the signal type.
    auto hello = read_signal(R"({"name":"x","token":"y","t":"hello"})");
    // Stops the test on a failed read, since the next line dereferences the result.
    ASSERT_TRUE(hello);
    EXPECT_EQ(std::get<signal::Hello>(*hello).name, "x");
    // With screen absent the signal reads as true, so a writer that dropped a false value would
    // turn it into true at the other end.
    EXPECT_TRUE(std::get<signal::Admitted>(*read_signal(R"({"t":"admitted","you":1,"peers":[],"ice_servers":[]})")).screen);
    // Each text breaks one rule: tags are case-sensitive strings that must be present once, null
    // does not stand for an absent browser flag, and nothing may follow the closing brace. Numbers
    // must fit their type: 256 is one past an 8-bit peer, 2147483648 one past a signed 32-bit
    // index. The last row fails on spelling, because signals say ice_servers where the start
    // command says iceServers.
    for (const char* bad : {R"({"t":"Hello","token":"a","name":"b"})", R"({"t":1})", R"({"x":1})",
                            R"({"t":"ping","t":"pong"})", R"({"t":"hello","token":"a","name":"b","browser":null})",
                            R"({"t":"left","peer":256})", R"({"t":"left","peer":1.5})", R"({"t":"ping"} x)",
                            R"({"t":"ice","from":0,"to":1,"mid":"0","index":2147483648,"candidate":""})",
                            R"({"t":"admitted","you":1,"peers":[],"iceServers":[]})"})
        EXPECT_FALSE(read_signal(bad)) << bad;
}

// Pins the spelling of each command, which is not uniform: start uses camelCase members such as
// shareSeq, cameras uses hide_own. Unifying them would break these texts.
TEST(PairMessages, CommandsAreWrittenTagFirstWithTheirOwnNamesAndOmissions) {
    // Only peers, ICE servers and the share number are set. The rest of the expected start text,
    // such as hideWyvel true and cameraLayout row, comes from the struct's defaults, so changing a
    // default fails that row.
    to_helper::Start start;
    start.peers = {{0, "Ana"}, {1, "Bo"}};
    start.ice_servers = {IceServer{{"stun:stun.example:3478"}, "", ""}};
    start.share_seq = 3;
    // The last two values have no counterpart in the expected text, which ends after the title.
    Source window{SourceKind::window, 7, "Editor", "", false};
    // Control, sharer and useSource write null when they hold nothing, whereas devices leaves its
    // empty choices out. Hidden spells out a false wyvel, since a missing one reads as true.
    const struct {
        ToHelper command;
        std::string want;
    } cases[] = {
        {start, R"({"t":"start","role":"host","you":0,"peers":[[0,"Ana"],[1,"Bo"]],"iceServers":[{"urls":)"
                R"(["stun:stun.example:3478"],"username":"","credential":""}],"privacy":{"hideLocalAddress":false,)"
                R"("relayOnly":false},"protectedApps":[],"muted":false,"hiddenApps":[],"hideWyvel":true,"hostSharing":false,)"
                R"("shareSeq":3,"cameraLayout":"row","hideOwnCamera":false})"},
        {to_helper::PeerSignal{signal::Commit{1, 0, std::nullopt}}, R"({"t":"signal","signal":{"t":"commit","from":1,"to":0}})"},
        {to_helper::Share{true, 3}, R"({"t":"share","on":true,"seq":3})"},
        {to_helper::ControlOf{2, 1}, R"({"t":"controlOf","peer":2,"of":1})"},
        {to_helper::Control{std::nullopt}, R"({"t":"control","peer":null})"},
        {to_helper::Sharer{std::nullopt, true}, R"({"t":"sharer","peer":null,"screen":true})"},
        {to_helper::Cameras{CameraLayout::grid, true}, R"({"t":"cameras","layout":"grid","hide_own":true})"},
        {to_helper::Hidden{{"gimp"}, false}, R"({"t":"hidden","apps":["gimp"],"wyvel":false})"},
        {to_helper::UseSource{window}, R"({"t":"useSource","source":{"kind":"window","id":7,"title":"Editor"}})"},
        {to_helper::UseSource{}, R"({"t":"useSource","source":null})"},
        {to_helper::Windows{{4}, {}}, R"({"t":"windows","shown":[4],"hidden":[]})"},
        {to_helper::SignallingBack{}, R"({"t":"signallingBack"})"},
        {to_helper::Devices{}, R"({"t":"devices"})"},
        {to_helper::Devices{Device{"m1", "Desk"}, std::nullopt}, R"({"t":"devices","microphone":{"id":"m1","name":"Desk"}})"},
        {to_helper::ClearMarks{}, R"({"t":"clearMarks"})"},
        {to_helper::End{}, R"({"t":"end"})"},
    };
    // Goes from struct to text, back to a struct and to text again. Comparing the second text with
    // the first shows a value the reader lost: had share's seq 3 come back as 0, the texts would
    // differ.
    for (const auto& c : cases) {
        EXPECT_EQ(write_to_helper(c.command), c.want);
        auto back = read_to_helper(c.want);
        ASSERT_TRUE(back) << c.want << ": " << back.error().message();
        EXPECT_EQ(write_to_helper(*back), c.want);
    }
}

// Covers members a sender may leave out, and the values they then take. Several defaults are true,
// so absence must not be taken for false.
TEST(PairMessages, AStartFillsItsDefaults) {
    // The tag stands second, and shareSeq is given so that the test also shows a sent value
    // replacing its default.
    auto command = read_to_helper(R"({"peers":[[1,"Bo"]],"t":"start","role":"host","you":0,"iceServers":[],"shareSeq":7})");
    ASSERT_TRUE(command) << command.error().message();
    auto& start = std::get<to_helper::Start>(*command);
    EXPECT_EQ(start.role, Role::host);
    // A peer travels as a two-element array, number then name, not as an object.
    EXPECT_EQ(start.peers, (std::vector<std::pair<PeerId, std::string>>{{1, "Bo"}}));
    EXPECT_EQ(start.share_seq, 7u);
    EXPECT_TRUE(start.hide_wyvel);
    EXPECT_FALSE(start.host_sharing);
    EXPECT_FALSE(start.privacy.relay_only);
    EXPECT_EQ(start.camera_layout, CameraLayout::row);
    auto hidden = read_to_helper(R"({"t":"hidden","apps":[]})");
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(std::get<to_helper::Hidden>(*hidden).wyvel);
    // The peer is missing too and the command still reads, although the writer puts null there.
    auto sharer = read_to_helper(R"({"t":"sharer"})");
    ASSERT_TRUE(sharer);
    EXPECT_TRUE(std::get<to_helper::Sharer>(*sharer).screen);
    auto share = read_to_helper(R"({"on":true,"t":"share"})");
    ASSERT_TRUE(share);
    EXPECT_EQ(std::get<to_helper::Share>(*share).seq, 0u);
    // White space around the object and an undeclared member are both accepted. Other text after
    // the object is refused, as the trailing rows of the next test show.
    EXPECT_TRUE(read_to_helper(" {\"t\":\"end\",\"extra\":1}\n"));
}

// What each end refuses: a message is read whole or not at all, and the reason names what failed.
TEST(PairMessages, TheReadersRefuseWhatIsNotOneWholeMessage) {
    // The rows check the cause as well as the refusal. 4294967296 is 2^32, one past the largest
    // u32. 1.0 and 1e0 equal 1 but are refused for peer, so a number's written form counts. The
    // row with hideOwn reports hide_own as missing, because a misspelt member is skipped like an
    // unknown one. In the repeated-member rows both values are valid alone, so the repetition
    // itself must cause the refusal.
    const struct {
        std::string text;
        std::string error;  // a part of the refusal's text
    } commands[] = {
        {R"({"t":"nothing"})", "unknown variant `nothing`"},
        {R"({"on":true})", "missing field `t`"},
        {R"({"t":"share","t":"share","on":true})", "duplicate field `t`"},
        {R"({"t":"share","on":true,"on":false})", "duplicate field `on`"},
        {R"({"t":"share","on":true} x)", "trailing"},
        {R"(["share",true])", "expected internally tagged enum ToHelper"},
        {R"("share")", "expected internally tagged enum ToHelper"},
        {R"({"t":"share","on":1})", "expected a boolean"},
        {R"({"t":"share","on":null})", "expected a boolean"},
        {R"({"t":"share","on":true,"seq":4294967296})", "expected u32"},
        {R"({"t":"mute"})", "missing field `muted`"},
        {R"({"t":"cameras","layout":"row","hideOwn":true})", "missing field `hide_own`"},
        {R"({"t":"cameras","layout":"Row","hide_own":true})", "unknown variant `Row`"},
        {R"({"t":"control","peer":256})", "expected u8"},
        {R"({"t":"control","peer":-1})", "expected u8"},
        {R"({"t":"control","peer":1.0})", "expected u8"},
        {R"({"t":"control","peer":1e0})", "expected u8"},
        {R"({"t":"start","role":"host","you":256,"peers":[],"iceServers":[]})", "expected u8"},
        {R"({"t":"start","role":"host","you":0,"peers":[[1]],"iceServers":[]})", "invalid length"},
        {R"({"t":"start","role":"host","you":0,"peers":[]})", "missing field `iceServers`"},
        {R"({"t":"start","role":"owner","you":0,"peers":[],"iceServers":[]})", "unknown variant `owner`"},
        {R"({"t":"useSource","source":{"kind":"window","id":-7,"title":"x"}})", "expected u64"},
        {R"({"t":"signal","signal":{"t":"offer","from":0,"to":1,"sdp":"a","sdp":"b"}})", "duplicate field `sdp`"},
        {R"({"t":"signal"})", "missing field `signal`"},
        {std::string(200, '[') + std::string(200, ']'), ""},
    };
    for (const auto& c : commands) {
        auto read = read_to_helper(c.text);
        // Has to come before the reason is looked at, because only a failed read carries an error.
        ASSERT_FALSE(read) << c.text;
        // Searches for a part of the message, so the reader may add more around it without
        // breaking the row.
        EXPECT_NE(read.error().message().find(c.error), std::string::npos) << c.text << ": " << read.error().message();
    }

    // 18446744073709551616 is 2^64, one past the largest u64. Sources and devices may also come as
    // arrays, one element per member, so a source with six elements is refused against its five
    // and a device with three against its two. A second complete message after a comma still
    // counts as trailing text.
    const struct {
        std::string text;
        std::string error;
    } reports[] = {
        {R"({"t":"link","peer":1,"link":"failed","link":"direct"})", "duplicate field `link`"},
        {R"({"t":"link","peer":256,"link":"direct"})", "expected u8"},
        {R"({"t":"link","peer":1,"link":"up"})", "unknown variant `up`"},
        {R"({"t":"link","peer":1})", "missing field `link`"},
        {R"({"t":"speaking","peers":[1,256]})", "expected u8"},
        {R"({"t":"speaking","peers":[1],"peers":[2]})", "duplicate field `peers`"},
        {R"({"t":"sharing","seq":1})", "missing field `on`"},
        {R"({"t":"sharing","on":true,"seq":-1})", "expected u32"},
        {R"({"t":"window","id":18446744073709551616,"shown":true})", "expected u64"},
        {R"({"t":"window","id":5,"shown":true,"bySettings":null})", "expected a boolean"},
        {R"({"t":"devices","devices":{"microphones":[],"cameras":[],"cameras":[]}})", "duplicate field `cameras`"},
        {R"({"t":"devices","devices":{"microphones":[{"id":"m"}],"cameras":[]}})", "missing field `name`"},
        {R"({"t":"sources","list":[{"kind":"screen","id":1,"title":"a","title":"b"}]})", "duplicate field `title`"},
        // Inside a message the helper's over-long arrays are counted against the record's members.
        {R"({"t":"sources","list":[["window",7,"Mail","Mail",false,1]]})", "invalid length 6, expected 5 elements in sequence"},
        {R"({"t":"devices","devices":{"microphones":[["m","Mic",1]],"cameras":[]}})",
         "invalid length 3, expected 2 elements in sequence"},
        {R"({"t":"devices","devices":{"microphones":null,"cameras":[]}})", "invalid type: unit value, expected a sequence"},
        {R"({"t":"signal","signal":{"t":"commit","from":0,"to":1,"to":2}})", "duplicate field `to`"},
        {R"({"t":"signal","signal":{"t":"ice","from":0,"to":1,"mid":"0","index":2147483648,"candidate":""}})", "expected i32"},
        {R"({"t":"notice","text":"a","text":"b"})", "duplicate field `text`"},
        {R"(["leave"])", "expected internally tagged enum FromHelper"},
        {R"({"t":"leave"},{"t":"leave"})", "trailing"},
    };
    // Same checks as for the commands, through the daemon's reader.
    for (const auto& c : reports) {
        auto read = read_from_helper(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_NE(read.error().message().find(c.error), std::string::npos) << c.text << ": " << read.error().message();
    }
}

TEST(PairMessages, ReportsReadTheirDefaultsAndAreWrittenTagFirst) {
    // The id is 2^64 - 1, the largest that fits. It must arrive exactly; a reader that went
    // through a double would round it.
    auto window = read_from_helper(R"({"shown":true,"id":18446744073709551615,"t":"window"})");
    ASSERT_TRUE(window) << window.error().message();
    EXPECT_EQ(std::get<from_helper::Window>(*window).id, 18446744073709551615u);
    EXPECT_FALSE(std::get<from_helper::Window>(*window).by_settings);
    // Null is taken as absent for defaultCamera, an optional member, whereas the refusals above
    // show null failing for the microphones list. The default microphone is left out altogether.
    auto devices = read_from_helper(R"({"t":"devices","devices":{"microphones":[],"cameras":[],"defaultCamera":null}})");
    ASSERT_TRUE(devices) << devices.error().message();
    EXPECT_FALSE(std::get<from_helper::Devices>(*devices).devices.default_camera);
    auto no_screen = read_from_helper(R"({"t":"noScreen"})");
    ASSERT_TRUE(no_screen);
    EXPECT_EQ(std::get<from_helper::NoScreen>(*no_screen).seq, 0u);
    // The duplicate rule covers declared members only: on is repeated here, but cameraOff does not
    // declare it.
    EXPECT_TRUE(read_from_helper(R"({"t":"cameraOff","on":1,"on":2})")) << "a report without members ignores the rest";

    // The kind is not set, so the sources text below also pins screen as the default kind.
    Source screen;
    screen.id = 1;
    screen.title = "Display 1";
    EXPECT_EQ(write_from_helper(from_helper::Sharing{true, 7}), R"({"t":"sharing","on":true,"seq":7})");
    EXPECT_EQ(write_from_helper(from_helper::Link{1, PairLinkState::direct}), R"({"t":"link","peer":1,"link":"direct"})");
    // A false by_settings is left out and reads back as false, while shown is written even when
    // false. The next line has the true case.
    EXPECT_EQ(write_from_helper(from_helper::Window{5, false, false}), R"({"t":"window","id":5,"shown":false})");
    EXPECT_EQ(write_from_helper(from_helper::Window{5, true, true}), R"({"t":"window","id":5,"shown":true,"bySettings":true})");
    EXPECT_EQ(write_from_helper(from_helper::Leave{}), R"({"t":"leave"})");
    EXPECT_EQ(write_from_helper(from_helper::Sources{{screen}}), R"({"t":"sources","list":[{"kind":"screen","id":1,"title":"Display 1"}]})");
    // Zero values inside the signal are written too: to and index both appear as 0.
    EXPECT_EQ(write_from_helper(from_helper::PeerSignal{signal::Ice{2, 0, "0", 0, "candidate:1"}}),
              R"({"t":"signal","signal":{"t":"ice","from":2,"to":0,"mid":"0","index":0,"candidate":"candidate:1"}})");
}

} // namespace
} // namespace wyvel::api::pair
