#include "tests/support/virtual_display.hpp"

#include "tests/support/eventually.hpp"

#include <filesystem>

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

} // namespace

VirtualDisplay::VirtualDisplay() {
    const auto xvfb = on_path("Xvfb");
    const auto openbox = on_path("openbox");
    if (xvfb.empty() || openbox.empty()) {
        problem_ = xvfb.empty() ? "Xvfb is not installed" : "openbox is not installed";
        return;
    }
    // Xvfb claims a free display number itself (its lock file is atomic) and writes it out, so
    // tests and scripts starting displays at once never end up sharing one.
    server_ = std::make_unique<Child>(ChildOptions{
        {xvfb, "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"}, {}, {}});
    if (server_->wait_for_output("\n", std::chrono::seconds(30))) {
        const auto out = server_->out();
        const auto number = out.substr(0, out.find('\n'));
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) {
            name_ = ":" + number;
            ready_ = true;
        }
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
