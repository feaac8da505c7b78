#include "pair/testing/fake_camera.hpp"

#include <chrono>
#include <thread>

namespace wyvel::pair_helper::testing {

namespace {

struct FakeStream {
    CameraFormat format{1280, 720, 30, PixelFormat::yuyv};
    bool streaming = false;
    std::uint64_t count = 0;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

CameraBuffer picture(const FakeStream& stream) {
    const auto w = stream.format.width, h = stream.format.height;
    CameraBuffer out{w, h, PixelFormat::yuyv, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 2)};
    const auto bar = static_cast<std::uint32_t>((stream.count * 16) % w);
    for (std::uint32_t row = 0; row < h; ++row)
        for (std::uint32_t pair = 0; pair < w / 2; ++pair) {
            auto* p = out.bytes.data() + (static_cast<std::size_t>(row) * w + pair * 2) * 2;
            const bool white = pair * 2 >= bar && pair * 2 < bar + 64;
            p[0] = p[2] = white ? 235 : 150;
            p[1] = white ? 128 : 60;   // U
            p[3] = white ? 128 : 200;  // V
        }
    return out;
}

} // namespace

CameraLibrary fake_camera_library() {
    CameraLibrary library;
    library.list = [] { return Result<std::vector<Device>>(std::vector<Device>{{fake_camera_id, fake_camera_name}}); };
    library.open = [](const std::string& index) -> Result<std::shared_ptr<OpenCamera>> {
        if (index != fake_camera_id) return fail("no camera " + index);
        auto stream = std::make_shared<FakeStream>();
        auto camera = std::make_shared<OpenCamera>();
        camera->formats = [] {
            return Result<std::vector<CameraFormat>>(std::vector<CameraFormat>{
                {1920, 1080, 30, PixelFormat::yuyv}, {1280, 720, 30, PixelFormat::yuyv}, {640, 480, 30, PixelFormat::mjpeg}});
        };
        camera->request_format = [stream](const CameraFormat& format) -> Status {
            if (format.pixel_format != PixelFormat::yuyv) return fail(std::string(refused_format_text));
            stream->format = format;
            return {};
        };
        camera->open_stream = [stream]() -> Status {
            stream->streaming = true;
            return {};
        };
        camera->current_format = [stream] { return stream->format; };
        camera->read_picture = [stream]() -> Result<CameraBuffer> {
            if (!stream->streaming) return fail("the camera isn't streaming");
            std::this_thread::sleep_until(stream->next);
            stream->next = std::chrono::steady_clock::now() + std::chrono::milliseconds(33);
            ++stream->count;
            return picture(*stream);
        };
        camera->stop_stream = [stream] { stream->streaming = false; };
        return camera;
    };
    return library;
}

} // namespace wyvel::pair_helper::testing
