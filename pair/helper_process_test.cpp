// The helper program as the desktop app runs it: its subcommands, its link to a daemon, the end of
// the app, and a whole call between two helpers on two X displays.

#include "pair/testing/call_reports.hpp"
#include "tests/fakes/pair_daemon/fake_pair_daemon.hpp"
#include "tests/support/child.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/virtual_display.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace wyvel::pair_helper {
namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::ChildOptions;
using e2e::eventually;
using wyvel::testing::TempFolder;

const std::string helper = WYVEL_PAIR_PATH;

// The one-line subcommands print their line and nothing else, whatever follows them.
TEST(HelperProgram, PermissionsPrintsItsOneLine) {
    for (const auto& extra : {std::vector<std::string>{"--request=camera"}, {"--request"}, {}}) {
        std::vector<std::string> argv{helper, "permissions"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto run = e2e::run_child({argv, {}, {}}, 10s);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "{\"accessibility\":null,\"camera\":\"notNeeded\",\"microphone\":\"notNeeded\"}\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST(HelperProgram, WithoutADaemonTheCallStopsOnceAndTheHelperExits) {
    TempFolder temp;
    auto run = e2e::run_child({{helper}, {{"WYVEL_SOCKET", (temp / "none.sock").string()}, {"DISPLAY", std::nullopt}}, {}}, 20s);
    EXPECT_EQ(run.status, 0);
    const std::regex line(R"re(^\S+ ERROR wyvel_pair: the call stopped error="Quenlo isn't running\. .*"\n$)re");
    EXPECT_TRUE(std::regex_match(run.err, line)) << run.err;
    EXPECT_EQ(run.out, "");
}

// Closing the app's pipe ends the call through the daemon and the process within a few seconds.
TEST(HelperProgram, TheAppsEndEndsTheCall) {
    TempFolder temp;
    fakes::FakePairDaemon daemon;
    const auto socket = daemon.add_side("host", temp.path(), std::nullopt);
    const auto pipe = temp / "app-pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    Child child({{"/bin/sh", "-c", "exec \"$0\" < \"$1\"", helper, pipe.string()},
                 {{"WYVEL_SOCKET", socket.string()}, {"WYVEL_PAIR_APP_PIPE", "1"}, {"DISPLAY", std::nullopt}},
                 {}});
    const int app = ::open(pipe.c_str(), O_WRONLY);
    ASSERT_GE(app, 0);
    ASSERT_TRUE(eventually([&] { return daemon.linked("host"); }, 10s));
    // What the app writes is read and dropped.
    ASSERT_EQ(::write(app, "hello\n", 6), 6);
    const auto closed = std::chrono::steady_clock::now();
    ::close(app);
    ASSERT_TRUE(child.wait(10s).has_value()) << child.err();
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 4s);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_NE(child.err().find("INFO wyvel_pair: Quenlo's app is gone: ending the call"), std::string::npos) << child.err();
    EXPECT_EQ(daemon.requests("host"), std::vector<std::string>{"POST /v1/pair/end {}"});
}

TEST(HelperProgram, AHostThatSharesReportsItsSharingTurn) {
    TempFolder temp;
    fakes::FakePairDaemon daemon;
    const auto socket = daemon.add_side(
        "host", temp.path(),
        R"({"t":"start","role":"host","you":0,"peers":[],"iceServers":[],"hostSharing":true,"shareSeq":7})");
    Child child({{helper}, {{"WYVEL_SOCKET", socket.string()}, {"WYVEL_PAIR_TEST_PATTERN", ""}, {"DISPLAY", std::nullopt}}, {}});
    EXPECT_TRUE(has_report(daemon, "host", {{"t", "sharing"}, {"on", true}, {"seq", 7}})) << child.err();
    // Unreadable frames are dropped and the link stays up for the next command.
    daemon.send("host", R"({"t":"nothing"})");
    daemon.send("host", R"({"t":"share","on":false,"seq":8} x)");
    daemon.send("host", R"({"seq":8,"t":"share","on":false})");
    EXPECT_TRUE(has_report(daemon, "host", {{"t", "sharing"}, {"on", false}, {"seq", 8}})) << child.err();
    daemon.send("host", R"({"t":"end"})");
    EXPECT_EQ(child.wait(10s), 0) << child.err();
}

TEST(HelperProgram, AFrameOverOneMebibyteEndsTheLink) {
    TempFolder temp;
    fakes::FakePairDaemon daemon;
    const auto socket = daemon.add_side("host", temp.path(), std::nullopt);
    Child child({{helper}, {{"WYVEL_SOCKET", socket.string()}, {"DISPLAY", std::nullopt}}, {}});
    ASSERT_TRUE(eventually([&] { return daemon.linked("host"); }, 10s));
    daemon.send("host", R"({"t":"hidden","apps":[")" + std::string(1 << 20, 'a') + R"("]})");
    EXPECT_EQ(child.wait(10s), 0) << child.err();
}

struct TwoHelpers {
    TempFolder temp;
    fakes::FakePairDaemon daemon;
    std::unique_ptr<Child> host, guest;

    // Headless unless displays are given; the host shares its test picture.
    TwoHelpers(const e2e::VirtualDisplay* host_display, const e2e::VirtualDisplay* guest_display) {
        const auto host_socket = daemon.add_side(
            "host", temp.path(),
            R"({"t":"start","role":"host","you":0,"peers":[[1,"Bo"]],"iceServers":[],"hostSharing":true,"shareSeq":1})");
        const auto guest_socket = daemon.add_side(
            "guest", temp.path(), R"({"t":"start","role":"guest","you":1,"peers":[[0,"Ada"]],"iceServers":[],"hostSharing":true})");
        daemon.relay("host", "guest");
        auto env = [&](const std::filesystem::path& socket, const e2e::VirtualDisplay* display) {
            std::map<std::string, std::optional<std::string>> out{{"WYVEL_LOG", "wyvel_pair=info,warn"}};
            out["WYVEL_SOCKET"] = socket.string();
            out["DISPLAY"] = display ? std::optional<std::string>(display->name()) : std::nullopt;
            return out;
        };
        auto host_env = env(host_socket, host_display);
        host_env["WYVEL_PAIR_TEST_PATTERN"] = "";
        host = std::make_unique<Child>(ChildOptions{{helper}, host_env, {}});
        guest = std::make_unique<Child>(ChildOptions{{helper}, env(guest_socket, guest_display), {}});
    }

    void end() {
        daemon.send("host", R"({"t":"end"})");
        daemon.send("guest", R"({"t":"end"})");
        EXPECT_EQ(host->wait(20s), 0) << host->err();
        EXPECT_EQ(guest->wait(20s), 0) << guest->err();
    }
};

// A relay that swaps the answer's certificate is caught by the commitment made before the offer.
TEST(HelperCall, AnAnswerWithAnotherCertificateIsRefused) {
    TwoHelpers call(nullptr, nullptr);
    call.daemon.tamper([](nlohmann::json signal) {
        if (signal.value("t", "") == "answer") {
            auto sdp = signal["sdp"].get<std::string>();
            const auto at = sdp.find("a=fingerprint:sha-256 ");
            if (at != std::string::npos) sdp.replace(at + 22, 2, sdp.compare(at + 22, 2, "00") == 0 ? "11" : "00");
            signal["sdp"] = sdp;
        }
        return signal;
    });
    EXPECT_TRUE(has_report(call.daemon, "host", {{"t", "link"}, {"peer", 1}, {"link", "failed"}}, 60s)) << call.host->err();
    EXPECT_TRUE(call.daemon.wait_for_report(
        "host", [](const std::string& text) { return text.find("its certificate isn't the one it promised") != std::string::npos; },
        5s));
    EXPECT_NE(call.host->err().find("WARN wyvel_pair::call: an answer didn't match its commitment peer=1"), std::string::npos);
    call.end();
}

// The rows of a screenshot as grey levels, one byte a pixel.
std::string screenshot_row(const std::string& display, const std::string& window, const std::filesystem::path& file, int row) {
    auto shot = e2e::run_child({{"/usr/bin/import", "-display", display, "-window", window, file.string()}, {}, {}}, 20s);
    if (shot.status != 0) return {};
    auto grey = e2e::run_child(
        {{"/usr/bin/convert", file.string(), "-crop", "100%x1+0+" + std::to_string(row), "+repage", "-depth", "8", "gray:-"}, {}, {}},
        20s);
    return grey.status == 0 ? grey.out : std::string();
}

// Light and dark runs along a row: the moving stripes of the test picture show as many of them.
int stripe_edges(const std::string& row) {
    int edges = 0;
    std::optional<bool> light;
    for (unsigned char c : row) {
        if (c > 60 && c < 150) continue;
        const bool now = c >= 150;
        if (light && *light != now) ++edges;
        light = now;
    }
    return edges;
}

std::string code_in(const std::string& log) {
    std::smatch found;
    static const std::regex code(R"re(INFO wyvel_pair::call: call code peer=\d+ code="(\d{3} \d{3})")re");
    return std::regex_search(log, found, code) ? found[1].str() : std::string();
}

TEST(HelperCall, TheGuestSeesTheHostsScreen) {
    e2e::VirtualDisplay host_display, guest_display;
    if (!host_display.ready() || !guest_display.ready()) GTEST_SKIP() << host_display.problem() << guest_display.problem();
    TwoHelpers call(&host_display, &guest_display);
    auto& daemon = call.daemon;
    auto& host = *call.host;
    auto& guest = *call.guest;
    auto& temp = call.temp;

    EXPECT_TRUE(has_report(daemon, "host", {{"t", "link"}, {"peer", 1}, {"link", "direct"}}, 60s)) << host.err();
    EXPECT_TRUE(has_report(daemon, "guest", {{"t", "link"}, {"peer", 0}, {"link", "direct"}}, 60s)) << guest.err();

    const auto window = guest_display.find_window("^Ada's screen$", 60s);
    ASSERT_FALSE(window.empty()) << guest.err();
    // The picture takes a moment to arrive after the window opens.
    int edges = 0;
    eventually(
        [&] {
            edges = stripe_edges(screenshot_row(guest_display.name(), window, temp / "viewer.png", 360));
            return edges >= 8;
        },
        60s);
    EXPECT_GE(edges, 8) << "see " << (temp / "viewer.png") << "\n" << guest.err();
    if (const char* keep = std::getenv("WYVEL_KEEP_SCREENSHOT")) std::filesystem::copy_file(temp / "viewer.png", keep,
                                                                                          std::filesystem::copy_options::overwrite_existing);

    const std::regex flowing(R"(INFO wyvel_pair::call: flowing peer=1 audio_in=\d+ audio_out=\d+ video_in=\d+ video_out=([1-9]\d*))");
    EXPECT_TRUE(eventually([&] { return std::regex_search(host.err(), flowing); }, 40s)) << host.err();

    daemon.send("host", R"({"t":"listSources"})");
    EXPECT_TRUE(daemon.wait_for_report(
        "host",
        [](const std::string& text) {
            auto report = nlohmann::json::parse(text, nullptr, false);
            return report.value("t", "") == "sources" && !report["list"].empty() &&
                   report["list"][0] == nlohmann::json::parse(R"({"kind":"screen","id":1,"title":"Display 1"})");
        },
        20s));

    EXPECT_TRUE(eventually([&] { return !code_in(host.err()).empty() && !code_in(guest.err()).empty(); }, 30s));
    EXPECT_EQ(code_in(host.err()), code_in(guest.err()));

    call.end();
}

} // namespace
} // namespace wyvel::pair_helper
