#pragma once
// An X server of the test's own (Xvfb at 1920x1080) with a window manager, for programs that open
// windows or capture the screen.

#include "tests/support/child.hpp"

#include <memory>
#include <string>

namespace wyvel::e2e {

class VirtualDisplay {
public:
    // Skips the test (GTEST_SKIP in the caller, on `ready()` false) when Xvfb or openbox is missing.
    VirtualDisplay();
    bool ready() const { return ready_; }
    const std::string& problem() const { return problem_; }
    // ":123"
    const std::string& name() const { return name_; }
    // The id of the first window whose title matches `title` (xdotool's pattern), once one shows
    // within `limit`; empty when none did.
    std::string find_window(const std::string& title, std::chrono::milliseconds limit) const;

private:
    bool ready_ = false;
    std::string problem_;
    std::string name_;
    std::unique_ptr<Child> server_;
    std::unique_ptr<Child> window_manager_;
};

} // namespace wyvel::e2e
