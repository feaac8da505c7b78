#pragma once
// What happens to every captured picture before it is sent: the first one announces the capture,
// and while hiding is configured a picture whose screen area is unknown goes out hatched.

#include "pair/monitors.hpp"

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::pair_helper {

// Shared between the call and the capture thread.
struct HidingSettings {
    std::mutex lock;
    std::vector<std::string> hidden_apps;
    bool hide_wyvel = true;
};

struct CaptureStatus {
    std::mutex lock;
    std::optional<SharedArea> area;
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
    bool first = true;
    std::shared_ptr<HidingSettings> hiding;
    std::shared_ptr<CaptureStatus> status;
    std::function<void()> running;  // the capture's answer, once, at the first picture
    // Knows the area without asking the display (the test picture).
    std::function<std::optional<SharedArea>(int, int, std::optional<Hint>)> locate;
};

// The sample to send, with I420 or BGRx caps; null when the picture can't be used.
GstSample* handle_frame(FrameState& state, const CapturedPicture& picture);

// Fills an I420 picture with the hatch that stands in for what mustn't be seen.
void hatch_i420(std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int width, int height);

} // namespace wyvel::pair_helper
