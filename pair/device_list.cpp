#include "pair/device_list.hpp"

#include <linux/videodev2.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/ioctl.h>
#include <unistd.h>

namespace wyvel::pair_helper {

DevicesRecord list_devices() {
    DevicesRecord devices;
    std::error_code ec;
    std::vector<std::string> nodes;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("video")) nodes.push_back(entry.path().string());
    }
    std::ranges::sort(nodes);
    for (const auto& node : nodes) {
        const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability caps{};
        const bool read = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
        ::close(fd);
        if (!read) continue;
        const auto kinds = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if (!(kinds & V4L2_CAP_VIDEO_CAPTURE)) continue;
        devices.cameras.push_back({node, reinterpret_cast<const char*>(caps.card)});
    }
    if (!devices.cameras.empty()) devices.default_camera = devices.cameras.front().id;
    return devices;
}

} // namespace wyvel::pair_helper
