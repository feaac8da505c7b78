#pragma once
// What the camera thread needs of a camera: list, open, formats, stream and read pictures. V4L2
// provides it on this machine; tests put a stand-in in its place before the call starts.

#include "core/base/result.hpp"
#include "pair/helper_messages.hpp"
#include "pair/sound/microphones.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wyvel::pair_helper {

enum class PixelFormat { mjpeg, yuyv, nv12, grey, rgb24, bgr24 };
std::string_view pixel_format_name(PixelFormat format);

struct CameraFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frame_rate = 0;
    PixelFormat pixel_format = PixelFormat::yuyv;
    bool operator==(const CameraFormat&) const = default;
};
std::string format_text(const CameraFormat& format);

struct CameraBuffer {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat pixel_format = PixelFormat::yuyv;
    std::vector<std::uint8_t> bytes;
};

// The error text of a format request the camera can't meet exactly.
inline constexpr std::string_view refused_format_text = "the camera can't give this picture format";

// One opened camera; dropping it releases the device. Every call is made on the camera thread.
struct OpenCamera {
    std::function<Result<std::vector<CameraFormat>>()> formats;
    std::function<Status(const CameraFormat&)> request_format;
    std::function<Status()> open_stream;
    std::function<CameraFormat()> current_format;
    // Blocks until the camera delivers a picture, within a second.
    std::function<Result<CameraBuffer>()> read_picture;
    std::function<void()> stop_stream;
};

struct CameraLibrary {
    std::function<Result<std::vector<Device>>()> list;
    // `index` is a listed device path, or "0" for the system's first camera.
    std::function<Result<std::shared_ptr<OpenCamera>>(const std::string& index)> open;
};

CameraLibrary v4l2_cameras();
// The library the helper uses; V4L2 unless a test installed another before the call.
const CameraLibrary& camera_library();
void install_camera_library(CameraLibrary library);

// The cameras in the library's order, as devices; empty (and one warning) when listing fails.
std::vector<Device> list_cameras();
// The chosen camera first when listed, then the others in their order.
std::vector<const Device*> camera_order(const std::vector<Device>& cameras, const std::optional<Device>& choice);

} // namespace wyvel::pair_helper
