// What the daemon hears about marks on this side's shared screen, and notices said once.

#include "pair/call_marks.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::pair_helper {
namespace {

struct SharingHost {
    std::shared_ptr<BoundedQueue<std::string>> sent = std::make_shared<BoundedQueue<std::string>>(256);
    Call call;

    explicit SharingHost(bool sharing) {
        to_helper::Start start;
        start.role = Role::host;
        start.peers = {{1, "Ann"}, {2, "Bo"}};
        start.host_sharing = sharing;
        call = make_call(start, ReportSender(sent), WindowProxy{}, {});
        call.capture_status->area = SharedArea{0, 0, 100, 100};
    }

    std::vector<nlohmann::json> reports() {
        std::vector<nlohmann::json> out;
        for (auto& text : sent->take_up_to(256)) out.push_back(nlohmann::json::parse(text));
        return out;
    }
};

nlohmann::json marks(int peer, bool on) { return {{"t", "marks"}, {"peer", peer}, {"on", on}}; }

TEST(CallMarks, TheDaemonHearsWhoseMarksCameAndWent) {
    SharingHost host(true);
    receive_mark(host.call, 2, R"({"t":"line","id":1,"points":[{"u":0.1,"v":0.1}]})");
    receive_mark(host.call, 1, R"({"t":"line","id":1,"points":[{"u":0.2,"v":0.2}]})");
    receive_mark(host.call, 1, R"({"t":"line","id":1,"points":[{"u":0.3,"v":0.3}],"end":true})");
    EXPECT_EQ(host.reports(), (std::vector<nlohmann::json>{marks(2, true), marks(1, true)}));
    receive_mark(host.call, 1, R"({"t":"clear"})");
    EXPECT_EQ(host.reports(), (std::vector<nlohmann::json>{marks(1, false)}));
    clear_marks(host.call);
    EXPECT_EQ(host.reports(), (std::vector<nlohmann::json>{marks(2, false)}));
    EXPECT_TRUE(host.call.marks.empty());
}

TEST(CallMarks, MarksForAScreenThisSideDoesntShareAreDropped) {
    SharingHost host(false);
    receive_mark(host.call, 1, R"({"t":"line","id":1,"points":[{"u":0.2,"v":0.2}]})");
    EXPECT_TRUE(host.call.marks.empty());
    EXPECT_TRUE(host.reports().empty());
}

TEST(CallNotices, TheSameNoticeIsShownOnceInTenSeconds) {
    SharingHost host(true);
    show_notice(host.call, "one");
    show_notice(host.call, "one");
    show_notice(host.call, "two");
    show_notice(host.call, "one");
    const auto notice = [](const char* text) { return nlohmann::json{{"t", "notice"}, {"text", text}}; };
    EXPECT_EQ(host.reports(), (std::vector<nlohmann::json>{notice("one"), notice("two"), notice("one")}));
}

} // namespace
} // namespace wyvel::pair_helper
