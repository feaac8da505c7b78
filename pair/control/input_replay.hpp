#pragma once
// A controlling guest's input replayed on the host's desktop through XTest, under the rules that
// keep it out of what the host alone may use: windows of other users or of programs that can't be
// inspected, protected apps, and the desktop's own shortcuts.

#include "pair/screen/monitors.hpp"
#include "pair/peers/peer_records.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::pair_helper {

namespace refusal {
struct Elevated {};
struct Protected {
    std::string file_name;
};
struct Shortcut {};
} // namespace refusal
using InputRefusal = std::variant<refusal::Elevated, refusal::Protected, refusal::Shortcut>;

std::string guest_input_notice(const InputRefusal& refusal, const std::string& guest);

struct GuestInjector;
struct GuestInjectorDeleter {
    void operator()(GuestInjector* injector) const;
};
using GuestInjectorHandle = std::unique_ptr<GuestInjector, GuestInjectorDeleter>;

// None without a display that takes XTest input.
GuestInjectorHandle make_guest_injector(std::vector<std::string> protected_apps);

// Replays one record; none when it was replayed or dropped without a word.
std::optional<InputRefusal> inject_guest_input(GuestInjector& injector, const Input& input, const SharedArea& area);
void release_held_buttons(GuestInjector& injector);
// The window in front, 0 when none is.
std::uint64_t front_window(GuestInjector& injector);

// The wheel notches a scroll adds to the carried remainders (whole notches go, fractions stay).
struct WheelSteps {
    int vertical = 0;
    int horizontal = 0;
};
WheelSteps wheel_steps(double& remainder_x, double& remainder_y, double dx, double dy);

} // namespace wyvel::pair_helper
