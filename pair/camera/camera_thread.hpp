#pragma once
// The thread that owns this side's camera while it is on: it picks the first camera that gives a
// real picture, then sends 960 x 720 pictures at most every 66 ms until it is told to stop.

#include "pair/camera/camera_library.hpp"
#include "pair/camera/camera_pictures.hpp"
#include "pair/daemon_link.hpp"
#include "pair/screen/screen_feed.hpp"
#include "pair/windows/window_commands.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace wyvel::pair_helper {

// Dropping it stops the thread; it doesn't wait for it.
struct CameraHandle {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    CameraHandle() = default;
    CameraHandle(const CameraHandle&) = delete;
    CameraHandle& operator=(const CameraHandle&) = delete;
    ~CameraHandle() { stop->store(true); }
};

struct CameraRun {
    std::optional<Device> choice;
    ReportSender reports;
    WindowProxy window;
    std::shared_ptr<ScreenFeed> feed;  // every peer connection sending the camera
    std::shared_ptr<std::atomic<bool>> stop;
};

std::unique_ptr<CameraHandle> start_camera_thread(CameraRun run);
// Choice, then stream; nothing when stopped on request, else the text to show the user.
std::optional<std::string> open_camera(const CameraLibrary& library, const CameraRun& run);

// True when `a` is to be tried before `b`.
bool prefer_format(const CameraFormat& a, const CameraFormat& b);
bool is_blank_picture(const std::vector<std::uint8_t>& bytes);
bool is_placeholder_picture(const CameraBuffer& buffer);

struct Crop {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Crop&) const = default;
};
// The middle 4:3 area of a camera picture, with even sides and offsets.
Crop camera_crop(std::uint32_t width, std::uint32_t height);
// The crop as I420, not yet scaled; nothing for a picture that can't be converted.
std::optional<I420Picture> convert_camera_picture(const CameraBuffer& buffer);

inline constexpr std::string_view camera_open_failure =
    "Rova couldn't open your camera. Check it's connected and no other app is using it, then turn it on again.";

} // namespace wyvel::pair_helper
