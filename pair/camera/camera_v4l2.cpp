#include "pair/camera/camera_library.hpp"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace wyvel::pair_helper {

namespace {

int control(int fd, unsigned long request, void* argument) {
    int result;
    do result = ::ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

Error device_error(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

std::optional<PixelFormat> pixel_format_of(std::uint32_t fourcc) {
    switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG: return PixelFormat::mjpeg;
    case V4L2_PIX_FMT_YUYV: return PixelFormat::yuyv;
    case V4L2_PIX_FMT_NV12: return PixelFormat::nv12;
    case V4L2_PIX_FMT_GREY: return PixelFormat::grey;
    case V4L2_PIX_FMT_RGB24: return PixelFormat::rgb24;
    case V4L2_PIX_FMT_BGR24: return PixelFormat::bgr24;
    default: return std::nullopt;
    }
}

std::uint32_t fourcc_of(PixelFormat format) {
    switch (format) {
    case PixelFormat::mjpeg: return V4L2_PIX_FMT_MJPEG;
    case PixelFormat::yuyv: return V4L2_PIX_FMT_YUYV;
    case PixelFormat::nv12: return V4L2_PIX_FMT_NV12;
    case PixelFormat::grey: return V4L2_PIX_FMT_GREY;
    case PixelFormat::rgb24: return V4L2_PIX_FMT_RGB24;
    case PixelFormat::bgr24: return V4L2_PIX_FMT_BGR24;
    }
    return 0;
}

struct Mapped {
    void* start = MAP_FAILED;
    std::size_t length = 0;
};

// One opened capture node; raw ioctls, so the camera's own formats are what the call sees.
struct CaptureNode {
    int fd = -1;
    CameraFormat format;
    std::vector<Mapped> buffers;
    bool streaming = false;

    ~CaptureNode() {
        stop();
        if (fd >= 0) ::close(fd);
    }

    void stop() {
        if (streaming) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            control(fd, VIDIOC_STREAMOFF, &type);
            streaming = false;
        }
        for (auto& buffer : buffers)
            if (buffer.start != MAP_FAILED) ::munmap(buffer.start, buffer.length);
        buffers.clear();
        v4l2_requestbuffers none{};
        none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        none.memory = V4L2_MEMORY_MMAP;
        if (fd >= 0) control(fd, VIDIOC_REQBUFS, &none);
    }

    Result<std::vector<CameraFormat>> formats() const {
        std::vector<CameraFormat> out;
        v4l2_fmtdesc description{};
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        for (description.index = 0; control(fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
            auto pixel = pixel_format_of(description.pixelformat);
            if (!pixel) continue;
            v4l2_frmsizeenum size{};
            size.pixel_format = description.pixelformat;
            for (size.index = 0; control(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0 && size.type == V4L2_FRMSIZE_TYPE_DISCRETE; ++size.index) {
                v4l2_frmivalenum interval{};
                interval.pixel_format = description.pixelformat;
                interval.width = size.discrete.width;
                interval.height = size.discrete.height;
                for (interval.index = 0; control(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0 &&
                                         interval.type == V4L2_FRMIVAL_TYPE_DISCRETE && interval.discrete.numerator > 0;
                     ++interval.index)
                    out.push_back({size.discrete.width, size.discrete.height,
                                   interval.discrete.denominator / interval.discrete.numerator, *pixel});
            }
        }
        if (out.empty() && description.index == 0) return std::unexpected(device_error("couldn't list the camera's formats"));
        return out;
    }

    Status request(const CameraFormat& wanted) {
        v4l2_format set{};
        set.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        set.fmt.pix.width = wanted.width;
        set.fmt.pix.height = wanted.height;
        set.fmt.pix.pixelformat = fourcc_of(wanted.pixel_format);
        set.fmt.pix.field = V4L2_FIELD_NONE;
        if (control(fd, VIDIOC_S_FMT, &set) < 0) return std::unexpected(device_error("couldn't set the camera's format"));
        if (set.fmt.pix.width != wanted.width || set.fmt.pix.height != wanted.height ||
            set.fmt.pix.pixelformat != fourcc_of(wanted.pixel_format))
            return fail(std::string(refused_format_text));
        v4l2_streamparm rate{};
        rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        rate.parm.capture.timeperframe = {1, std::max(wanted.frame_rate, 1u)};
        control(fd, VIDIOC_S_PARM, &rate);
        format = wanted;
        return {};
    }

    Status start() {
        v4l2_requestbuffers request{};
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (control(fd, VIDIOC_REQBUFS, &request) < 0) return std::unexpected(device_error("couldn't get the camera's buffers"));
        for (std::uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (control(fd, VIDIOC_QUERYBUF, &buffer) < 0) return std::unexpected(device_error("couldn't map the camera's buffers"));
            Mapped mapped{::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset), buffer.length};
            buffers.push_back(mapped);
            if (mapped.start == MAP_FAILED || control(fd, VIDIOC_QBUF, &buffer) < 0)
                return std::unexpected(device_error("couldn't map the camera's buffers"));
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (control(fd, VIDIOC_STREAMON, &type) < 0) return std::unexpected(device_error("couldn't start the camera"));
        streaming = true;
        return {};
    }

    Result<CameraBuffer> read() {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 1000) <= 0) return fail("the camera gave no picture within a second");
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (control(fd, VIDIOC_DQBUF, &buffer) < 0) return std::unexpected(device_error("couldn't read a camera picture"));
        CameraBuffer out{format.width, format.height, format.pixel_format, {}};
        if (buffer.index < buffers.size()) {
            const auto* start = static_cast<const std::uint8_t*>(buffers[buffer.index].start);
            out.bytes.assign(start, start + std::min<std::size_t>(buffer.bytesused, buffers[buffer.index].length));
        }
        control(fd, VIDIOC_QBUF, &buffer);
        return out;
    }
};

std::vector<std::string> capture_nodes() {
    std::vector<std::string> nodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec))
        if (entry.path().filename().string().starts_with("video")) nodes.push_back(entry.path().string());
    std::ranges::sort(nodes);
    return nodes;
}

Result<std::vector<Device>> list_v4l2() {
    std::vector<Device> cameras;
    for (const auto& node : capture_nodes()) {
        const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability caps{};
        const bool read = control(fd, VIDIOC_QUERYCAP, &caps) == 0;
        ::close(fd);
        if (!read) continue;
        const auto kinds = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if (kinds & V4L2_CAP_VIDEO_CAPTURE) cameras.push_back({node, reinterpret_cast<const char*>(caps.card)});
    }
    return cameras;
}

Result<std::shared_ptr<OpenCamera>> open_v4l2(const std::string& index) {
    const std::string node = index == "0" ? "/dev/video0" : index;
    auto device = std::make_shared<CaptureNode>();
    device->fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (device->fd < 0) return std::unexpected(device_error("couldn't open " + node));
    auto camera = std::make_shared<OpenCamera>();
    camera->formats = [device] { return device->formats(); };
    camera->request_format = [device](const CameraFormat& format) { return device->request(format); };
    camera->open_stream = [device] { return device->start(); };
    camera->current_format = [device] { return device->format; };
    camera->read_picture = [device] { return device->read(); };
    camera->stop_stream = [device] { device->stop(); };
    return camera;
}

} // namespace

CameraLibrary v4l2_cameras() { return {list_v4l2, open_v4l2}; }

} // namespace wyvel::pair_helper
