#pragma once
// What the call and the app watch ask of the window thread, and the one picture they share with it.

#include "pair/helper_messages.hpp"
#include "pair/call_events.hpp"
#include "pair/hiding/windows_view.hpp"
#include "pair/screen/monitors.hpp"
#include "pair/control/overlay_paint.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::pair_helper {

namespace window_command {
struct Quit {};
// Opens (or retitles) the window that shows a partner's screen.
struct OpenViewer {
    PeerId peer = 0;
    std::string title;
    bool leave_on_close = false;  // a guest who closes it leaves the call
};
struct CloseViewer {
    PeerId peer = 0;
};
// The short code both sides read aloud to know nobody sits between them.
struct ShowCode {
    std::string text;
};
struct NewPicture {};
// Where the viewer's input and drawing go; the call sets it once it runs.
struct SetReports {
    std::function<void(WindowEvent)> send;
};
// The windows for the chips and the picker; none while no whole screen is shared.
struct ShowWindows {
    std::optional<WindowsView> view;
};
struct PickWindow {
    bool on = false;
};
// This side drives the shown screen: the viewer passes its keys and pointer on.
struct ControlView {
    bool on = false;
};
// Drags in the viewer draw marks.
struct DrawingMode {
    bool on = false;
};
// The frame the host sees while a guest has control; none takes it away.
struct ControlFrame {
    std::optional<SharedArea> area;
};
// The brackets around what the host shares.
struct SharingFrame {
    bool on = false;
    SharedArea area;
};
// The controlling guest's name where its input lands; none hides it.
struct GuestPointer {
    std::optional<std::string> name;
    double x = 0, y = 0;
};
// The marks people draw on the shared screen; no strokes hides the layer.
struct MarksLayer {
    SharedArea area;
    std::vector<Stroke> strokes;
};
// The camera tiles or their layout changed.
struct RefreshCameras {};
} // namespace window_command

using WindowCommand =
    std::variant<window_command::Quit, window_command::OpenViewer, window_command::CloseViewer, window_command::ShowCode,
                 window_command::NewPicture, window_command::SetReports, window_command::ShowWindows,
                 window_command::PickWindow, window_command::ControlView, window_command::DrawingMode,
                 window_command::ControlFrame, window_command::SharingFrame, window_command::GuestPointer,
                 window_command::MarksLayer, window_command::RefreshCameras>;

// The latest decoded picture of the partner's screen, 0x00RRGGBB rows; newer pictures replace it.
struct RemotePicture {
    std::mutex lock;
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    std::uint64_t serial = 0;
};

struct WindowQueue;

// How other threads reach the window thread; a post after it ended is dropped.
class WindowProxy {
public:
    WindowProxy() = default;
    explicit WindowProxy(std::shared_ptr<WindowQueue> queue) : queue_(std::move(queue)) {}
    void post(WindowCommand command) const;
    const std::shared_ptr<RemotePicture>& picture() const;

private:
    std::shared_ptr<WindowQueue> queue_;
};

} // namespace wyvel::pair_helper
