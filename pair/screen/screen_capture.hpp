#pragma once
// The thread that captures the shared screen about 30 times a second: the X display, or a moving
// test picture when `WYVEL_PAIR_TEST_PATTERN` is set.

#include "pair/call_events.hpp"
#include "pair/screen/frame_handler.hpp"
#include "pair/screen/screen_feed.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace wyvel::pair_helper {

struct CaptureStart {
    std::uint64_t generation = 0;
    std::optional<Source> source;
    std::shared_ptr<ScreenFeed> feed;
    std::shared_ptr<HidingSettings> hiding;
    std::shared_ptr<CaptureStatus> status;
    std::function<void(CallEvent)> report;
};

// Setting the handle ends the capture; the thread is never joined.
using StopHandle = std::shared_ptr<std::atomic<bool>>;
StopHandle start_capture_thread(CaptureStart start);

// Frame n of the test picture: 120-pixel stripes moving 8 pixels left per frame.
void test_picture(std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int width, int height, std::uint64_t n);

} // namespace wyvel::pair_helper
