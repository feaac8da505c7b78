// The daemon's commands as this helper reads them, and its reports as the daemon reads them.

#include "pair/helper_messages.hpp"

#include <gtest/gtest.h>

namespace wyvel::pair_helper {
namespace {

TEST(HelperMessages, AStartFillsItsDefaults) {
    auto command = read_to_helper(R"({"peers":[[1,"Bo"]],"t":"start","role":"host","you":0,"iceServers":[],"shareSeq":7})");
    ASSERT_TRUE(command) << command.error().message();
    auto& start = std::get<to_helper::Start>(*command);
    EXPECT_EQ(start.role, Role::host);
    EXPECT_EQ(start.peers, (std::vector<std::pair<PeerId, std::string>>{{1, "Bo"}}));
    EXPECT_EQ(start.share_seq, 7u);
    EXPECT_TRUE(start.hide_wyvel);
    EXPECT_FALSE(start.host_sharing);
    EXPECT_FALSE(start.privacy.relay_only);
    EXPECT_EQ(start.camera_layout, CameraLayout::row);
}

TEST(HelperMessages, FramesThatAreNotOneWholeCommandAreRefused) {
    for (const char* text : {R"({"t":"nothing"})", R"({"on":true})", R"({"t":"share","on":true} x)",
                             R"({"t":"share","on":1})", R"({"t":"share","on":true,"on":false})",
                             R"({"t":"start","role":"host","you":256,"peers":[],"iceServers":[]})",
                             R"({"t":"start","role":"host","you":0,"peers":[[1]],"iceServers":[]})",
                             R"({"t":"start","role":"host","you":0,"peers":[]})"})
        EXPECT_FALSE(read_to_helper(text)) << text;
    EXPECT_TRUE(read_to_helper(" {\"t\":\"end\",\"extra\":1}\n"));
    auto share = read_to_helper(R"({"on":true,"t":"share"})");
    ASSERT_TRUE(share);
    EXPECT_EQ(std::get<to_helper::Share>(*share).seq, 0u);
}

TEST(HelperMessages, ReportsAreWrittenTagFirst) {
    EXPECT_EQ(write_from_helper(from_helper::Sharing{true, 7}), R"({"t":"sharing","on":true,"seq":7})");
    EXPECT_EQ(write_from_helper(from_helper::Link{1, PairLinkState::direct}), R"({"t":"link","peer":1,"link":"direct"})");
    EXPECT_EQ(write_from_helper(from_helper::Window{5, false, false}), R"({"t":"window","id":5,"shown":false})");
    EXPECT_EQ(write_from_helper(from_helper::Leave{}), R"({"t":"leave"})");
    Source screen;
    screen.id = 1;
    screen.title = "Display 1";
    EXPECT_EQ(write_from_helper(from_helper::Sources{{screen}}),
              R"({"t":"sources","list":[{"kind":"screen","id":1,"title":"Display 1","app":"","hidden":false}]})");
}

} // namespace
} // namespace wyvel::pair_helper
