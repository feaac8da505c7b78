// Windows the host hides, seen from both sides of a call between two helpers on two X displays:
// the daemon hears which windows are hidden and the guest's viewer shows the placeholder.

#include "tests/fakes/pair_daemon/fake_pair_daemon.hpp"
#include "tests/support/child.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/virtual_display.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace wyvel::pair_helper {
namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::eventually;

const std::string helper = WYVEL_PAIR_PATH;

std::string on_display(const e2e::VirtualDisplay& display, std::vector<std::string> argv) {
    auto run = e2e::run_child({std::move(argv), {{"DISPLAY", display.name()}}, {}}, 20s);
    return run.status == 0 ? run.out : std::string();
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Geometry> window_geometry(const e2e::VirtualDisplay& display, const std::string& window) {
    auto shell = on_display(display, {"/usr/bin/xdotool", "getwindowgeometry", "--shell", window});
    Geometry g;
    int found = 0;
    std::istringstream lines(shell);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const auto key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value, ++found;
        if (key == "Y") g.y = value, ++found;
        if (key == "WIDTH") g.width = value, ++found;
        if (key == "HEIGHT") g.height = value, ++found;
    }
    if (found != 4) return std::nullopt;
    return g;
}

std::string first_window(const e2e::VirtualDisplay& display, std::vector<std::string> search) {
    search.insert(search.begin(), {"/usr/bin/xdotool", "search"});
    auto out = on_display(display, search);
    return out.substr(0, out.find('\n'));
}

struct Colour {
    int r = -1, g = -1, b = -1;
};

// One pixel of a window's screenshot.
Colour pixel(const e2e::VirtualDisplay& display, const std::string& window, int x, int y, const std::filesystem::path& file) {
    auto shot = e2e::run_child({{"/usr/bin/import", "-display", display.name(), "-window", window, file.string()}, {}, {}}, 20s);
    if (shot.status != 0) return {};
    auto rgb = e2e::run_child({{"/usr/bin/convert", file.string(), "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                                "+repage", "-depth", "8", "rgb:-"},
                               {},
                               {}},
                              20s);
    if (rgb.status != 0 || rgb.out.size() < 3) return {};
    return {static_cast<unsigned char>(rgb.out[0]), static_cast<unsigned char>(rgb.out[1]), static_cast<unsigned char>(rgb.out[2])};
}

bool near(Colour c, Colour want, int slack) {
    return std::abs(c.r - want.r) <= slack && std::abs(c.g - want.g) <= slack && std::abs(c.b - want.b) <= slack;
}

nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

// Ada's helper shares her screen with Bo's, each on its display, linked through the fake daemon.
struct SharedScreen {
    fakes::FakePairDaemon daemon;
    std::unique_ptr<Child> host, guest;

    SharedScreen(const e2e::VirtualDisplay& host_display, const e2e::VirtualDisplay& guest_display,
                 const std::filesystem::path& folder) {
        const auto host_socket = daemon.add_side(
            "host", folder, R"({"t":"start","role":"host","you":0,"peers":[[1,"Bo"]],"iceServers":[],"hostSharing":true,"shareSeq":1})");
        const auto guest_socket = daemon.add_side(
            "guest", folder, R"({"t":"start","role":"guest","you":1,"peers":[[0,"Ada"]],"iceServers":[],"hostSharing":true})");
        daemon.relay("host", "guest");
        host = std::make_unique<Child>(
            e2e::ChildOptions{{helper}, {{"WYVEL_SOCKET", host_socket.string()}, {"DISPLAY", host_display.name()}}, {}});
        guest = std::make_unique<Child>(
            e2e::ChildOptions{{helper}, {{"WYVEL_SOCKET", guest_socket.string()}, {"DISPLAY", guest_display.name()}}, {}});
    }
};

TEST(HelperHiding, AHiddenAppIsReportedAndHatchedForTheGuest) {
    if (!std::filesystem::exists("/usr/bin/xterm") || !std::filesystem::exists("/usr/bin/import"))
        GTEST_SKIP() << "needs xterm and ImageMagick";
    e2e::VirtualDisplay host_display, guest_display;
    if (!host_display.ready() || !guest_display.ready()) GTEST_SKIP() << host_display.problem() << guest_display.problem();
    wyvel::testing::TempFolder temp;
    // A black terminal on the host's real screen, so the placeholder's light surface stands out.
    Child xterm({{"/usr/bin/xterm", "-T", "secrets", "-bg", "black", "-geometry", "100x40+200+150"}, {{"DISPLAY", host_display.name()}}, {}});
    std::string terminal;
    ASSERT_TRUE(eventually([&] { return !(terminal = first_window(host_display, {"--name", "^secrets$"})).empty(); }, 20s));

    SharedScreen call(host_display, guest_display, temp.path());
    auto& daemon = call.daemon;
    auto& host = *call.host;
    auto& guest = *call.guest;

    ASSERT_TRUE(daemon.wait_for_report("host", [](const std::string& t) { return parsed(t) == parsed(R"({"t":"sharing","on":true,"seq":1})"); },
                                       30s))
        << host.err();
    std::string viewer;
    ASSERT_TRUE(eventually([&] { return !(viewer = first_window(guest_display, {"--name", "^Ada's screen$"})).empty(); }, 60s))
        << guest.err();
    const auto frame = window_geometry(host_display, terminal);
    ASSERT_TRUE(frame);
    // The viewer fits the 1920 x 1080 screen into its 1280 x 800 inside: two thirds, 40 rows down.
    const int vx = (frame->x + frame->width / 2) * 2 / 3, vy = 40 + (frame->y + frame->height / 2) * 2 / 3;
    Colour seen;
    EXPECT_TRUE(eventually([&] { return near(seen = pixel(guest_display, viewer, vx, vy, temp / "before.png"), {0, 0, 0}, 30); }, 60s))
        << seen.r << "," << seen.g << "," << seen.b << "\n" << guest.err();

    daemon.send("host", R"({"t":"hidden","apps":["xterm"],"wyvel":true})");
    const auto wanted = nlohmann::json{{"t", "hiddenBySettings"}, {"windows", {std::stoull(terminal)}}};
    EXPECT_TRUE(daemon.wait_for_report("host", [&](const std::string& t) { return parsed(t) == wanted; }, 5s)) << host.err();
    EXPECT_TRUE(
        eventually([&] { return near(seen = pixel(guest_display, viewer, vx, vy, temp / "after.png"), {245, 242, 237}, 20); }, 30s))
        << seen.r << "," << seen.g << "," << seen.b << "\n" << host.err();

    // The host's chip on the hidden terminal: its button asks the daemon to show it after all.
    std::string chip;
    ASSERT_TRUE(eventually([&] { return !(chip = first_window(host_display, {"--name", "^xterm: hidden from the call\\."})).empty(); }, 10s))
        << host.err();
    const auto chip_frame = window_geometry(host_display, chip);
    ASSERT_TRUE(chip_frame);
    EXPECT_LE(chip_frame->x + chip_frame->width, frame->x + frame->width);
    on_display(host_display, {"/usr/bin/xdotool", "mousemove", std::to_string(chip_frame->x + chip_frame->width - 12),
                              std::to_string(chip_frame->y + chip_frame->height / 2), "click", "1"});
    const auto shown = nlohmann::json{{"t", "window"}, {"id", std::stoull(terminal)}, {"shown", true}, {"bySettings", true}};
    EXPECT_TRUE(daemon.wait_for_report("host", [&](const std::string& t) { return parsed(t) == shown; }, 10s)) << host.err();

    // Picking: a click on the terminal hides it; Escape gives up without a window.
    auto count = [&](const nlohmann::json& wanted) {
        const auto all = daemon.reports("host");
        return std::ranges::count_if(all, [&](const std::string& t) { return parsed(t) == wanted; });
    };
    const auto picking_on = parsed(R"({"t":"pickingWindow","on":true})"), picking_off = parsed(R"({"t":"pickingWindow","on":false})");
    daemon.send("host", R"({"t":"pickWindow","on":true})");
    ASSERT_TRUE(eventually([&] { return count(picking_on) == 1; }, 10s)) << host.err();
    const auto mx = std::to_string(frame->x + frame->width / 2), my = std::to_string(frame->y + frame->height / 2);
    on_display(host_display, {"/usr/bin/xdotool", "mousemove", "10", "10", "sleep", "0.3", "mousemove", mx, my, "sleep", "0.3", "click", "1"});
    const auto picked = nlohmann::json{{"t", "window"}, {"id", std::stoull(terminal)}, {"shown", false}, {"bySettings", true}};
    EXPECT_TRUE(eventually([&] { return count(picked) == 1 && count(picking_off) == 1; }, 10s)) << host.err();
    EXPECT_NE(host.err().find("a window hidden from the call"), std::string::npos);

    daemon.send("host", R"({"t":"pickWindow","on":true})");
    ASSERT_TRUE(eventually([&] { return count(picking_on) == 2; }, 10s)) << host.err();
    on_display(host_display, {"/usr/bin/xdotool", "sleep", "0.3", "key", "Escape"});
    EXPECT_TRUE(eventually([&] { return count(picking_off) == 2; }, 10s)) << host.err();
    EXPECT_EQ(count(picked), 1);

    // The host shares the terminal alone: there is no other window to pick.
    daemon.send("host", R"({"t":"useSource","source":{"kind":"window","id":)" + terminal +
                            R"(,"title":"secrets","app":"xterm","hidden":true}})");
    EXPECT_TRUE(daemon.wait_for_report("host", [](const std::string& t) { return parsed(t) == parsed(R"({"t":"sharing","on":true,"seq":1})"); },
                                       10s));
    daemon.send("host", R"({"t":"pickWindow","on":true})");
    EXPECT_TRUE(daemon.wait_for_report(
        "host",
        [](const std::string& t) {
            return parsed(t) == parsed(R"({"t":"notice","text":"You're sharing one window, so there's no other window to hide."})");
        },
        10s))
        << host.err();
    EXPECT_TRUE(daemon.wait_for_report("host", [](const std::string& t) { return parsed(t) == parsed(R"({"t":"pickingWindow","on":false})"); },
                                       10s));

    daemon.send("host", R"({"t":"end"})");
    daemon.send("guest", R"({"t":"end"})");
    EXPECT_EQ(host.wait(20s), 0) << host.err();
    EXPECT_EQ(guest.wait(20s), 0) << guest.err();
}

// A window of this product's own programs is blanked only while the host keeps the switch on.
TEST(HelperHiding, OwnWindowsShowWhenTheSwitchIsOff) {
    if (!std::filesystem::exists("/usr/bin/xterm") || !std::filesystem::exists("/usr/bin/import"))
        GTEST_SKIP() << "needs xterm and ImageMagick";
    e2e::VirtualDisplay host_display, guest_display;
    if (!host_display.ready() || !guest_display.ready()) GTEST_SKIP() << host_display.problem() << guest_display.problem();
    wyvel::testing::TempFolder temp;
    // A terminal whose program carries the app's name stands in for the app's window.
    const auto own_program = temp.path() / "quenlo_app";
    std::filesystem::copy_file("/usr/bin/xterm", own_program);
    Child own({{own_program.string(), "-T", "own", "-bg", "black", "-geometry", "100x40+200+150"}, {{"DISPLAY", host_display.name()}}, {}});
    std::string window;
    ASSERT_TRUE(eventually([&] { return !(window = first_window(host_display, {"--name", "^own$"})).empty(); }, 20s));

    SharedScreen call(host_display, guest_display, temp.path());
    auto& daemon = call.daemon;
    auto& host = *call.host;
    auto& guest = *call.guest;

    auto reported = [&](const nlohmann::json& wanted, std::chrono::seconds limit) {
        return daemon.wait_for_report("host", [&](const std::string& t) { return parsed(t) == wanted; }, limit);
    };
    const auto hidden = nlohmann::json{{"t", "hiddenBySettings"}, {"windows", {std::stoull(window)}}};
    const auto none = nlohmann::json{{"t", "hiddenBySettings"}, {"windows", nlohmann::json::array()}};
    // Without a word in "start" the switch is on.
    ASSERT_TRUE(reported(hidden, 60s)) << host.err();
    std::string viewer;
    ASSERT_TRUE(eventually([&] { return !(viewer = first_window(guest_display, {"--name", "^Ada's screen$"})).empty(); }, 60s))
        << guest.err();
    const auto frame = window_geometry(host_display, window);
    ASSERT_TRUE(frame);
    const int vx = (frame->x + frame->width / 2) * 2 / 3, vy = 40 + (frame->y + frame->height / 2) * 2 / 3;
    Colour seen;
    EXPECT_TRUE(
        eventually([&] { return near(seen = pixel(guest_display, viewer, vx, vy, temp / "on.png"), {245, 242, 237}, 20); }, 60s))
        << seen.r << "," << seen.g << "," << seen.b << "\n" << host.err();

    daemon.send("host", R"({"t":"hidden","apps":[],"wyvel":false})");
    EXPECT_TRUE(reported(none, 10s)) << host.err();
    EXPECT_TRUE(eventually([&] { return near(seen = pixel(guest_display, viewer, vx, vy, temp / "off.png"), {0, 0, 0}, 30); }, 30s))
        << seen.r << "," << seen.g << "," << seen.b << "\n" << host.err();

    // A "hidden" without the flag turns it back on.
    daemon.send("host", R"({"t":"hidden","apps":[]})");
    const auto times_hidden = [&] {
        return std::ranges::count_if(daemon.reports("host"), [&](const std::string& t) { return parsed(t) == hidden; });
    };
    EXPECT_TRUE(eventually([&] { return times_hidden() == 2; }, 10s)) << host.err();

    daemon.send("host", R"({"t":"end"})");
    daemon.send("guest", R"({"t":"end"})");
    EXPECT_EQ(host.wait(20s), 0) << host.err();
    EXPECT_EQ(guest.wait(20s), 0) << guest.err();
}

} // namespace
} // namespace wyvel::pair_helper
