// A guest driving the host's screen and drawing on it, between two helpers on two X displays: what
// reaches the host's programs, what stays on the host's keyboard, and what the host sees.

#include "pair/testing/call_reports.hpp"
#include "tests/fakes/pair_daemon/fake_pair_daemon.hpp"
#include "tests/support/child.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/virtual_display.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace wyvel::pair_helper {
namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::ChildOptions;
using e2e::eventually;

const std::string helper = WYVEL_PAIR_PATH;

std::string on_display(const e2e::VirtualDisplay& display, std::vector<std::string> argv, int* status = nullptr) {
    auto run = e2e::run_child({std::move(argv), {{"DISPLAY", display.name()}}, {}}, 20s);
    if (status) *status = run.status;
    return run.out;
}

std::string first_window(const e2e::VirtualDisplay& display, const std::string& name) {
    auto out = on_display(display, {"/usr/bin/xdotool", "search", "--name", name});
    return out.substr(0, out.find('\n'));
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ada hosts on a test picture with an xterm on her desktop; Ann joins and watches.
struct ControlCall {
    e2e::VirtualDisplay host_display, guest_display;
    wyvel::testing::TempFolder temp;
    fakes::FakePairDaemon daemon;
    std::unique_ptr<Child> xterm, host, guest;
    std::string viewer;

    bool ready() const { return host_display.ready() && guest_display.ready(); }

    void start() {
        // The terminal keeps the first three typed bytes, then stays open.
        xterm = std::make_unique<Child>(ChildOptions{
            {"/usr/bin/xterm", "-T", "typing-target", "-e", "sh", "-c", "stty -icanon -echo; head -c 3 > \"$0\"; sleep 600", (temp / "typed").string()},
            {{"DISPLAY", host_display.name()}},
            {}});
        ASSERT_TRUE(eventually([&] { return !first_window(host_display, "^typing-target$").empty(); }, 20s));
        on_display(host_display, {"/usr/bin/xdotool", "windowactivate", "--sync", first_window(host_display, "^typing-target$")});

        const auto host_socket = daemon.add_side(
            "host", temp.path(),
            R"({"t":"start","role":"host","you":0,"peers":[[1,"Ann"]],"iceServers":[],"hostSharing":true,"shareSeq":1,"protectedApps":[]})");
        const auto guest_socket = daemon.add_side(
            "guest", temp.path(), R"({"t":"start","role":"guest","you":1,"peers":[[0,"Ada"]],"iceServers":[],"hostSharing":true})");
        daemon.relay("host", "guest");
        host = std::make_unique<Child>(ChildOptions{{helper},
                                                    {{"WYVEL_SOCKET", host_socket.string()},
                                                     {"DISPLAY", host_display.name()},
                                                     {"WYVEL_PAIR_TEST_PATTERN", ""},
                                                     {"WYVEL_LOG", "wyvel_pair=info,warn"}},
                                                    {}});
        guest = std::make_unique<Child>(
            ChildOptions{{helper}, {{"WYVEL_SOCKET", guest_socket.string()}, {"DISPLAY", guest_display.name()}}, {}});
        ASSERT_TRUE(has_report("host", {{"t", "link"}, {"peer", 1}, {"link", "direct"}}, 60s)) << host->err();
        ASSERT_TRUE(eventually([&] { return !(viewer = first_window(guest_display, "^Ada's screen$")).empty(); }, 60s))
            << guest->err();
        // Input maps onto the picture, so the first one must have arrived.
        ASSERT_TRUE(eventually([&] { return host->err().find("flowing peer=1") != std::string::npos; }, 40s)) << host->err();
    }

    bool has_report(const std::string& side, const nlohmann::json& wanted, std::chrono::milliseconds limit = 20s) {
        return pair_helper::has_report(daemon, side, wanted, limit);
    }

    std::size_t count_reports(const std::string& side, const nlohmann::json& wanted) {
        std::size_t n = 0;
        for (const auto& text : daemon.reports(side)) n += nlohmann::json::parse(text, nullptr, false) == wanted;
        return n;
    }

    void guest_does(std::vector<std::string> xdotool) {
        xdotool.insert(xdotool.begin(), "/usr/bin/xdotool");
        on_display(guest_display, std::move(xdotool));
    }

    void end() {
        for (const char* side : {"host", "guest"}) daemon.send(side, R"({"t":"end"})");
        for (auto* child : {host.get(), guest.get()}) EXPECT_EQ(child->wait(20s), 0) << child->err();
    }
};

TEST(ControlCall, TheGuestTypesIntoTheHostsWindowButNotItsShortcuts) {
    ControlCall call;
    if (!call.ready()) GTEST_SKIP() << call.host_display.problem() << call.guest_display.problem();
    call.start();
    if (HasFatalFailure()) return;

    auto shown = [&](const std::string& name) {
        return !on_display(call.host_display, {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", name}).empty();
    };
    EXPECT_TRUE(eventually([&] { return shown("^Rova sharing frame$"); }, 10s)) << call.host->err();
    call.daemon.send("host", R"({"t":"control","peer":1})");
    call.daemon.send("guest", R"({"t":"control","peer":1})");
    ASSERT_TRUE(eventually([&] { return !first_window(call.guest_display, "^Ada's screen: you have control$").empty(); }, 20s))
        << call.guest->err();
    // The host sees who drives: the full frame takes the brackets' place.
    EXPECT_TRUE(eventually([&] { return shown("^Rova control frame$") && !shown("^Rova sharing frame$"); }, 20s)) << call.host->err();

    // A quarter into the 1280x720 picture (below a 40-pixel band) is a quarter into the host's screen,
    // and the guest's label follows the pointer there.
    call.guest_does({"windowactivate", "--sync", call.viewer});
    call.guest_does({"mousemove", "--window", call.viewer, "--sync", "320", "220"});
    EXPECT_TRUE(eventually([&] {
        return on_display(call.host_display, {"/usr/bin/xdotool", "getmouselocation", "--shell"}).starts_with("X=480\nY=270\n");
    }, 10s)) << on_display(call.host_display, {"/usr/bin/xdotool", "getmouselocation", "--shell"});
    EXPECT_TRUE(eventually([&] { return shown("^Rova guest pointer$"); }, 10s));

    call.guest_does({"type", "abc"});
    EXPECT_TRUE(eventually([&] { return file_text(call.temp / "typed") == "abc"; }, 20s))
        << "typed: " << file_text(call.temp / "typed") << "\n" << call.host->err();
    // The replayed keys are the guest's, not the host taking over.
    EXPECT_EQ(call.count_reports("host", {{"t", "tookBack"}}), 0u) << call.host->err();

    const nlohmann::json blocked = {{"t", "notice"}, {"text", "That shortcut stays on your keyboard; Ann can't use it."}};
    // The viewer holds the keyboard while it has control, so the window manager doesn't close it.
    call.guest_does({"key", "alt+F4"});
    EXPECT_TRUE(call.has_report("host", blocked)) << call.host->err();
    EXPECT_FALSE(first_window(call.host_display, "^typing-target$").empty());
    // The guest's own X server keeps Ctrl+Alt+F-keys for its terminals unless its keymap says
    // otherwise; the same notice is said once in 10 s, so a second one proves this refusal.
    on_display(call.guest_display, {"/usr/bin/setxkbmap", "-option", "srvrkeys:none"});
    std::this_thread::sleep_for(10s);
    call.guest_does({"key", "ctrl+alt+F2"});
    EXPECT_TRUE(eventually([&] { return call.count_reports("host", blocked) == 2; }, 10s)) << call.host->err();
    EXPECT_EQ(call.count_reports("host", {{"t", "tookBack"}}), 0u);

    // The host's own mouse takes control back, once, when it moves a second after the guest got it.
    std::this_thread::sleep_for(1500ms);
    on_display(call.host_display, {"/usr/bin/xdotool", "mousemove", "7", "9"});
    EXPECT_TRUE(call.has_report("host", {{"t", "tookBack"}})) << call.host->err();
    EXPECT_NE(call.host->err().find("INFO wyvel_pair::call: the host took control back"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return shown("^Rova sharing frame$") && !shown("^Rova control frame$"); }, 10s));
    on_display(call.host_display, {"/usr/bin/xdotool", "mousemove", "70", "90"});
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(call.count_reports("host", {{"t", "tookBack"}}), 1u);
    call.end();
}

// A stroke Ann drags across her viewer shows on Ada's desktop in Ann's colour, then fades away.
TEST(ControlCall, AGuestsMarksShowOnTheHostsScreenAndFade) {
    ControlCall call;
    if (!call.ready()) GTEST_SKIP() << call.host_display.problem() << call.guest_display.problem();
    call.start();
    if (HasFatalFailure()) return;

    call.daemon.send("guest", R"({"t":"draw","on":true})");
    // Drawing mode reaches the viewer's window thread with no answer to wait for: on a busy
    // machine a first stroke can come before it, so the stroke is drawn again until one lands.
    bool marked = false;
    for (int attempt = 0; attempt < 4 && !marked; ++attempt) {
        std::this_thread::sleep_for(500ms);
        call.guest_does({"mousemove", "--window", call.viewer, "--sync", "400", "300", "mousedown", "1"});
        for (int x = 420; x <= 700; x += 40) call.guest_does({"mousemove", "--window", call.viewer, "--sync", std::to_string(x), "300"});
        call.guest_does({"mouseup", "1"});
        marked = call.has_report("host", {{"t", "marks"}, {"peer", 1}, {"on", true}}, 5s);
    }
    EXPECT_TRUE(marked) << call.host->err() << call.guest->err();
    std::string layer;
    ASSERT_TRUE(eventually([&] {
        auto out = on_display(call.host_display, {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Rova marks$"});
        layer = out.substr(0, out.find('\n'));
        return !layer.empty();
    }, 10s));
    const auto shot = (call.temp / "marks.png").string();
    int status = -1;
    on_display(call.host_display, {"/usr/bin/import", "-window", "root", shot}, &status);
    ASSERT_EQ(status, 0);
    // Peer 1 draws in teal, over the shared area at the height Ann drew.
    const auto histogram = e2e::run_child(
        {{"/usr/bin/convert", shot, "-crop", "1920x60+0+360", "+repage", "-format", "%c", "histogram:info:-"}, {}, {}}, 20s);
    EXPECT_NE(histogram.out.find("#2FB4BB"), std::string::npos) << histogram.out.substr(0, 2000);

    // Four seconds at full strength, then the fade; the layer goes with the last line.
    EXPECT_TRUE(call.has_report("host", {{"t", "marks"}, {"peer", 1}, {"on", false}}, 15s)) << call.host->err();
    EXPECT_TRUE(eventually([&] {
        return on_display(call.host_display, {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Rova marks$"}).empty();
    }, 5s));

    // Without control the guest's window manager has Alt+F4: closing the viewer leaves the call.
    call.guest_does({"windowactivate", "--sync", call.viewer});
    call.guest_does({"key", "alt+F4"});
    EXPECT_TRUE(call.has_report("guest", {{"t", "leave"}})) << call.guest->err();
    call.end();
}

} // namespace
} // namespace wyvel::pair_helper
