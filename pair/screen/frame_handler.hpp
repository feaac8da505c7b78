#pragma once
// What happens to every captured picture before it is sent: the first one announces the capture,
// hidden windows are painted over, and while hiding is configured a picture whose screen area is
// unknown goes out hatched.

#include "pair/screen/hatch_fill.hpp"
#include "pair/hiding/hidden_label.hpp"
#include "pair/hiding/hidden_regions.hpp"
#include "pair/screen/monitors.hpp"
#include "pair/hiding/window_survey.hpp"

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::pair_helper {

// Shared between the call and the capture thread.
struct HidingSettings {
    std::mutex lock;
    std::vector<std::string> hidden_apps;
    bool hide_own = true;
    WindowOverrides overrides;
};

struct CaptureStatus {
    std::mutex lock;
    std::optional<SharedArea> area;
    // The capture's latest window survey; none while one window is shared.
    std::optional<std::vector<VisibleWindow>> windows;
};

enum class PixelLayout { i420, bgrx };

struct CapturedPicture {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row of the first plane
    PixelLayout layout = PixelLayout::bgrx;
    std::optional<Hint> top_left;
};

struct FrameState {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // The first picture refreshes the windows at once.
    std::chrono::steady_clock::time_point refreshed = started - std::chrono::milliseconds(250);
    bool first = true;
    bool single_window = false;
    std::shared_ptr<HidingSettings> hiding;
    std::shared_ptr<CaptureStatus> status;
    std::function<void()> running;  // the capture's answer, once, at the first picture
    // Where the picture lies on the desktop: the monitor it shows, or the one shared window.
    std::function<std::optional<SharedArea>(int, int, std::optional<Hint>)> locate;
    std::function<std::vector<VisibleWindow>(const std::vector<std::string>&, bool)> survey = survey_visible_windows;
    std::vector<HiddenPiece> pieces;
    LabelCache labels;
    std::optional<HatchPattern> pattern;
    std::shared_ptr<UiFont> font;
    // The desktop's scale, which sizes the sharing frame's corner brackets.
    double scale = 1;
};

// The sample to send, with I420 or BGRx caps; null when the picture can't be used.
GstSample* handle_frame(FrameState& state, const CapturedPicture& picture);

// Windows are surveyed at most this often; pictures between two surveys reuse the pieces.
inline constexpr std::chrono::milliseconds window_refresh{250};
// How far a window in front may be rounded at its corners.
inline constexpr double corner_allowance = 12;

} // namespace wyvel::pair_helper
