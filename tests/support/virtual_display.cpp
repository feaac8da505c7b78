#include "tests/support/virtual_display.hpp"

#include "tests/support/eventually.hpp"

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

namespace wyvel::e2e {

namespace {

// The program's full path from PATH; empty when it isn't there.
std::string on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto candidate = std::filesystem::path(rest.substr(0, colon)) / program;
        if (std::filesystem::exists(candidate)) return candidate.string();
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

// A display number nobody holds. A server that was killed leaves its lock and socket behind; they
// hold nothing once the process in the lock is gone, and Xvfb takes such a number over itself.
bool display_free(int number) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    if (!std::filesystem::exists(lock)) return !std::filesystem::exists(socket);
    long pid = 0;
    std::ifstream(lock) >> pid;
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
    std::error_code ignored;
    std::filesystem::remove(lock, ignored);
    std::filesystem::remove(socket, ignored);
    return true;
}

} // namespace

VirtualDisplay::VirtualDisplay() {
    const auto xvfb = on_path("Xvfb");
    const auto openbox = on_path("openbox");
    if (xvfb.empty() || openbox.empty()) {
        problem_ = xvfb.empty() ? "Xvfb is not installed" : "openbox is not installed";
        return;
    }
    std::mt19937 pick(std::random_device{}());
    for (int attempt = 0; attempt < 20 && !ready_; ++attempt) {
        const int number = 200 + static_cast<int>(pick() % 700);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (!display_free(number)) continue;
        name_ = ":" + std::to_string(number);
        server_ = std::make_unique<Child>(ChildOptions{
            {xvfb, name_, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"}, {}, {}});
        ready_ = eventually([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(10)) &&
                 !server_->wait(std::chrono::milliseconds(0));
    }
    if (!ready_) {
        problem_ = "Xvfb didn't start";
        return;
    }
    window_manager_ = std::make_unique<Child>(ChildOptions{{openbox}, {{"DISPLAY", name_}}, {}});
    // Windows opened before the window manager runs may never be managed the usual way.
    const auto xprop = on_path("xprop");
    if (xprop.empty()) return;
    eventually(
        [&] {
            auto check = run_child({{xprop, "-root", "_NET_SUPPORTING_WM_CHECK"}, {{"DISPLAY", name_}}, {}}, std::chrono::seconds(5));
            return check.status == 0 && check.out.find("window id") != std::string::npos;
        },
        std::chrono::seconds(10));
}

std::string VirtualDisplay::find_window(const std::string& title, std::chrono::milliseconds limit) const {
    std::string window;
    eventually(
        [&] {
            auto found = run_child({{"/usr/bin/xdotool", "search", "--name", title}, {{"DISPLAY", name_}}, {}}, 10s);
            window = found.status == 0 ? found.out.substr(0, found.out.find('\n')) : std::string();
            return !window.empty();
        },
        limit);
    return window;
}

} // namespace wyvel::e2e
