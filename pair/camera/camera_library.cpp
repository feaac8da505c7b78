#include "pair/camera/camera_library.hpp"

#include "core/base/log.hpp"

#include <mutex>

namespace wyvel::pair_helper {

namespace {

struct Installed {
    std::mutex lock;
    std::optional<CameraLibrary> library;
};

Installed& installed() {
    static Installed slot;
    return slot;
}

} // namespace

std::string_view pixel_format_name(PixelFormat format) {
    switch (format) {
    case PixelFormat::mjpeg: return "MJPEG";
    case PixelFormat::yuyv: return "YUYV";
    case PixelFormat::nv12: return "NV12";
    case PixelFormat::grey: return "GRAY";
    case PixelFormat::rgb24: return "RGB24";
    case PixelFormat::bgr24: return "BGR24";
    }
    return "?";
}

std::string format_text(const CameraFormat& format) {
    return std::to_string(format.width) + "x" + std::to_string(format.height) + " " + std::string(pixel_format_name(format.pixel_format)) +
           " " + std::to_string(format.frame_rate) + " fps";
}

const CameraLibrary& camera_library() {
    auto& slot = installed();
    std::lock_guard hold(slot.lock);
    if (!slot.library) slot.library = v4l2_cameras();
    return *slot.library;
}

void install_camera_library(CameraLibrary library) {
    auto& slot = installed();
    std::lock_guard hold(slot.lock);
    slot.library = std::move(library);
}

std::vector<Device> list_cameras() {
    auto listed = camera_library().list();
    if (!listed) {
        log::warn("wyvel_pair::devices", "couldn't list the cameras", {{"error", listed.error().message()}});
        return {};
    }
    std::erase_if(*listed, [](const Device& camera) { return camera.id.empty(); });
    return std::move(*listed);
}

std::vector<const Device*> camera_order(const std::vector<Device>& cameras, const std::optional<Device>& choice) {
    std::vector<const Device*> order;
    const Device* first = find_device(cameras, choice);
    if (first) order.push_back(first);
    for (const auto& camera : cameras)
        if (&camera != first) order.push_back(&camera);
    return order;
}

} // namespace wyvel::pair_helper
