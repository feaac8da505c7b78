// The camera's rules: which camera and format the call picks, how pictures are cut to 4:3, how
// wide a partner's camera is asked for, and where the tiles go.

#include "pair/camera/camera_layout.hpp"
#include "pair/camera/camera_pictures.hpp"
#include "pair/camera/camera_thread.hpp"
#include "pair/camera/camera_tiers.hpp"
#include "pair/camera/cameras_window.hpp"
#include "pair/media_library.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace wyvel::pair_helper {
namespace {

using namespace std::chrono_literals;
using api::pair::CameraLayout;

TEST(CameraFormats, ThePreferredFormatIsNearTheSentSizeAtFifteenFramesOrMore) {
    const CameraFormat p720{1280, 720, 30, PixelFormat::nv12}, p1080{1920, 1080, 30, PixelFormat::nv12},
        vga30{640, 480, 30, PixelFormat::nv12}, p720at10{1280, 720, 10, PixelFormat::nv12},
        p720at15{1280, 720, 15, PixelFormat::nv12}, p720yuyv{1280, 720, 30, PixelFormat::yuyv},
        p720at60{1280, 720, 60, PixelFormat::nv12}, huge{4096, 3072, 30, PixelFormat::nv12};
    struct Case {
        CameraFormat first, second;
    };
    const Case cases[] = {{p720, p1080}, {vga30, p720at10}, {p720at15, vga30}, {p720, p720yuyv}, {p720, p720at60}, {p1080, huge}};
    for (const auto& c : cases) {
        EXPECT_TRUE(prefer_format(c.first, c.second)) << format_text(c.first) << " before " << format_text(c.second);
        EXPECT_FALSE(prefer_format(c.second, c.first)) << format_text(c.second) << " after " << format_text(c.first);
    }
    EXPECT_FALSE(prefer_format(p720, p720));
}

TEST(CameraPictures, APictureIsCutToItsMiddleFourByThree) {
    struct Case {
        std::uint32_t width, height;
        Crop crop;
    };
    const Case cases[] = {{1280, 720, {160, 0, 960, 720}}, {640, 480, {0, 0, 640, 480}}, {1920, 1080, {240, 0, 1440, 1080}},
                          {1024, 768, {0, 0, 1024, 768}}, {720, 1280, {0, 370, 720, 540}}};
    for (const auto& c : cases) EXPECT_EQ(camera_crop(c.width, c.height), c.crop) << c.width << "x" << c.height;
}

TEST(CameraPictures, YuyvAndNv12BecomeTheSameI420) {
    // A 4 x 2 picture: luma 10..80 across, chroma pairs (100, 200) and (110, 210).
    const CameraBuffer yuyv{4, 2, PixelFormat::yuyv, {10, 100, 20, 200, 30, 110, 40, 210, 50, 100, 60, 200, 70, 110, 80, 210}};
    auto from_yuyv = convert_camera_picture(yuyv);
    ASSERT_TRUE(from_yuyv);
    // The 4:3 cut of 4 x 2 is 2 x 2, its offset of 1 rounded down to an even 0.
    EXPECT_EQ(from_yuyv->width, 2u);
    EXPECT_EQ(from_yuyv->y, (std::vector<std::uint8_t>{10, 20, 50, 60}));
    EXPECT_EQ(from_yuyv->u, (std::vector<std::uint8_t>{100}));
    EXPECT_EQ(from_yuyv->v, (std::vector<std::uint8_t>{200}));
    const CameraBuffer nv12{4, 2, PixelFormat::nv12, {10, 20, 30, 40, 50, 60, 70, 80, 100, 200, 110, 210}};
    auto from_nv12 = convert_camera_picture(nv12);
    ASSERT_TRUE(from_nv12);
    EXPECT_EQ(from_nv12->y, from_yuyv->y);
    EXPECT_EQ(from_nv12->u, from_yuyv->u);
    EXPECT_EQ(from_nv12->v, from_yuyv->v);
    auto short_by_one = yuyv;
    short_by_one.bytes.pop_back();
    EXPECT_FALSE(convert_camera_picture(short_by_one));
    EXPECT_FALSE(convert_camera_picture({4, 2, PixelFormat::mjpeg, std::vector<std::uint8_t>(64, 1)}));
    EXPECT_FALSE(convert_camera_picture({1, 2, PixelFormat::grey, {1, 2}}));
}

TEST(CameraPictures, StoredTilesAreCutToFourByThreeAndTinyOnesDropped) {
    struct Case {
        std::uint32_t width, height;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> kept;
    };
    const Case cases[] = {{1280, 720, {{960, 720}}}, {640, 640, {{640, 480}}}, {480, 640, {{480, 360}}}, {2, 2, std::nullopt},
                          {640, 480, {{640, 480}}}};
    for (const auto& c : cases) {
        auto cut = crop_to_four_by_three(new_i420(c.width, c.height));
        ASSERT_EQ(cut.has_value(), c.kept.has_value()) << c.width << "x" << c.height;
        if (cut) {
            EXPECT_EQ(std::make_pair(cut->width, cut->height), *c.kept) << c.width << "x" << c.height;
        }
    }
}

TEST(CameraPictures, BlankAndPlaceholderPicturesAreToldApart) {
    EXPECT_TRUE(is_blank_picture({}));
    EXPECT_TRUE(is_blank_picture(std::vector<std::uint8_t>(1000, 0)));
    std::vector<std::uint8_t> one_lit(1000, 0);
    one_lit[61 * 3] = 1;
    EXPECT_FALSE(is_blank_picture(one_lit));
    one_lit[61 * 3] = 0;
    one_lit[62] = 9;  // between the sampled bytes
    EXPECT_TRUE(is_blank_picture(one_lit));

    const CameraBuffer grey{4, 4, PixelFormat::yuyv, std::vector<std::uint8_t>(64 * 1024, 128)};
    EXPECT_TRUE(is_placeholder_picture(grey));
    CameraBuffer dark = grey;
    for (std::size_t i = 0; i < dark.bytes.size(); ++i) dark.bytes[i] = static_cast<std::uint8_t>(i % 7);
    EXPECT_TRUE(is_placeholder_picture(dark));
    CameraBuffer real = grey;
    for (std::size_t i = 0; i < real.bytes.size(); ++i) real.bytes[i] = static_cast<std::uint8_t>(40 + i % 150);
    EXPECT_FALSE(is_placeholder_picture(real));
}

TEST(CameraAsks, ATierIsAskedOnceItHeldForThreeHundredMilliseconds) {
    CameraAsks asks;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    auto settle = [&](std::uint32_t width, std::chrono::milliseconds at) { return settle_camera_asks(asks, {{1, width}}, t0 + at); };
    using Due = std::vector<std::pair<std::uint8_t, std::uint32_t>>;
    EXPECT_EQ(settle(500, 0ms), Due{});
    EXPECT_EQ(settle(700, 200ms), Due{});  // another tier restarts the wait
    EXPECT_EQ(settle(700, 499ms), Due{});
    EXPECT_EQ(settle(700, 500ms), (Due{{1, 960}}));
    EXPECT_EQ(settle(900, 2000ms), Due{});  // the same tier isn't asked again
    EXPECT_EQ(settle(300, 3000ms), Due{});
    EXPECT_EQ(settle(300, 3300ms), (Due{{1, 320}}));
    EXPECT_EQ(settle(610, 4000ms), Due{});
    EXPECT_EQ(settle(630, 4300ms), (Due{{1, 640}}));
    forget_camera_ask(asks, 1);  // a failed send: asked again once it settles anew
    EXPECT_EQ(settle(630, 4400ms), Due{});
    EXPECT_EQ(settle(630, 4700ms), (Due{{1, 640}}));
}

TEST(CameraAsks, WidthsMapToTiersAndTheirEncoderLimits) {
    struct Case {
        std::uint32_t width, tier, bitrate;
        double scale;
    };
    const Case cases[] = {{0, 320, 300000, 3.0},   {100, 320, 300000, 3.0},  {320, 320, 300000, 3.0}, {321, 480, 600000, 2.0},
                          {640, 640, 900000, 1.5}, {641, 960, 1500000, 1.0}, {2000, 960, 1500000, 1.0}};
    for (const auto& c : cases) {
        const auto tier = camera_tier(c.width);
        EXPECT_EQ(tier.width, c.tier) << c.width;
        EXPECT_EQ(tier.bitrate, c.bitrate) << c.width;
        EXPECT_EQ(tier.scale_down, c.scale) << c.width;
    }
    EXPECT_EQ(read_camera_ask(R"({"width":500})"), 640u);
    EXPECT_EQ(write_ask(640), R"({"width":640})");
    for (const char* bad : {"{}", R"({"width":-1})", R"({"width":640} x)", "[]"}) EXPECT_FALSE(read_camera_ask(bad)) << bad;
    EXPECT_FALSE(read_camera_ask(R"({"width":640,"pad":")" + std::string(4096, 'a') + "\"}"));
}

TEST(CameraTiles, TilesKeepFourByThreeInEqualCells) {
    struct Case {
        std::uint32_t count;
        CameraLayout layout;
        std::pair<std::uint32_t, std::uint32_t> size;
    };
    const Case cases[] = {{1, CameraLayout::row, {172, 132}},    {1, CameraLayout::grid, {172, 132}}, {0, CameraLayout::column, {172, 132}},
                          {3, CameraLayout::row, {504, 132}},    {3, CameraLayout::column, {172, 384}}, {3, CameraLayout::grid, {338, 258}},
                          {5, CameraLayout::grid, {504, 258}}};
    for (const auto& c : cases) EXPECT_EQ(tile_grid_size(c.count, c.layout), c.size) << c.count;
    EXPECT_EQ(layout_tiles(2, CameraLayout::row, 400, 132, 6), (std::vector<TileRect>{{21, 6, 160, 120}, {218, 6, 160, 120}}));
    EXPECT_EQ(layout_tiles(2, CameraLayout::row, 10, 10, 6), (std::vector<TileRect>{{6, 6, 0, 0}, {12, 6, 0, 0}}));
    EXPECT_TRUE(layout_tiles(0, CameraLayout::grid, 400, 400, 6).empty());
    EXPECT_EQ(cameras_zoom(40000, 1.0, 1, CameraLayout::row), 6.0);
    EXPECT_EQ(cameras_zoom(10, 1.0, 1, CameraLayout::row), 0.1);
    EXPECT_EQ(cameras_zoom(344, 1.0, 1, CameraLayout::row), 2.0);
}

// A scripted camera library: each listed camera behaves as its name says.
struct ScriptedCameras {
    std::vector<Device> listed;
    std::atomic<int> opens{0};

    CameraLibrary library() {
        return {[this] { return Result<std::vector<Device>>(listed); },
                [this](const std::string& index) -> Result<std::shared_ptr<OpenCamera>> {
                    ++opens;
                    std::string name;
                    for (const auto& device : listed)
                        if (device.id == index) name = device.name;
                    if (name.empty() || name.starts_with("broken")) return fail("no such camera");
                    auto camera = std::make_shared<OpenCamera>();
                    const bool mjpeg = name.starts_with("mjpeg");
                    camera->formats = [mjpeg] {
                        return Result<std::vector<CameraFormat>>(mjpeg ? std::vector<CameraFormat>{{1280, 720, 30, PixelFormat::mjpeg}, {640, 480, 30, PixelFormat::grey}}
                                                                       : std::vector<CameraFormat>{{640, 480, 30, PixelFormat::yuyv}});
                    };
                    camera->request_format = [](const CameraFormat&) { return Status{}; };
                    camera->open_stream = [] { return Status{}; };
                    camera->current_format = [] { return CameraFormat{640, 480, 30, PixelFormat::yuyv}; };
                    const std::uint8_t fill = name.starts_with("grey") ? 128 : name.starts_with("black") ? 1 : 0;
                    camera->read_picture = [fill]() -> Result<CameraBuffer> {
                        std::this_thread::sleep_for(10ms);
                        CameraBuffer buffer{640, 480, PixelFormat::yuyv, std::vector<std::uint8_t>(640 * 480 * 2, fill)};
                        if (fill == 0)
                            for (std::size_t i = 0; i < buffer.bytes.size(); ++i) buffer.bytes[i] = static_cast<std::uint8_t>(30 + i % 200);
                        return buffer;
                    };
                    camera->stop_stream = [] {};
                    return camera;
                }};
    }
};

struct CameraOutcome {
    std::optional<std::string> result;
    std::vector<std::string> reports;
    bool streamed = false;
};

// Runs the choice; a camera that streams is stopped once its first picture is in its tile.
CameraOutcome choose(ScriptedCameras& cameras, std::optional<Device> choice = std::nullopt) {
    EXPECT_TRUE(start_media_library());
    remove_camera_tile(own_camera_key);
    auto reports = std::make_shared<BoundedQueue<std::string>>(64);
    CameraRun run{std::move(choice), ReportSender(reports), WindowProxy(), std::make_shared<ScreenFeed>(),
                  std::make_shared<std::atomic<bool>>(false)};
    CameraOutcome outcome;
    std::thread chooser([&] { outcome.result = open_camera(cameras.library(), run); });
    outcome.streamed = e2e::eventually(
        [&] {
            auto& store = camera_tiles();
            std::lock_guard hold(store.lock);
            return store.tiles.contains(own_camera_key);
        },
        15s);
    run.stop->store(true);
    chooser.join();
    outcome.reports = reports->take_up_to(64);
    return outcome;
}

TEST(CameraChoice, TheFirstCameraThatGivesAPictureStreamsAndTheUserHearsOfTheSwitch) {
    ScriptedCameras cameras;
    cameras.listed = {{"/dev/video0", "broken cam"}, {"/dev/video1", "good cam"}};
    auto outcome = choose(cameras);
    EXPECT_TRUE(outcome.streamed);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.reports, std::vector<std::string>{R"({"t":"notice","text":"broken cam gave no picture, so the call uses good cam."})"});
}

TEST(CameraChoice, TheChosenCameraIsTriedFirstAndItsDarkPictureAccepted) {
    ScriptedCameras cameras;
    cameras.listed = {{"/dev/video0", "good cam"}, {"/dev/video7", "black cam"}};
    // Listed under a new path, found by its name.
    auto outcome = choose(cameras, Device{"/dev/video3", "black cam"});
    EXPECT_TRUE(outcome.streamed);
    EXPECT_EQ(cameras.opens.load(), 1);
    EXPECT_TRUE(outcome.reports.empty());
}

TEST(CameraChoice, CamerasThatCantSendGiveTheirText) {
    struct Case {
        std::vector<Device> listed;
        std::string text;
        int opens;
    };
    const std::string open_failure(camera_open_failure);
    const Case cases[] = {
        {{}, open_failure, 1},
        {{{"/dev/video0", "mjpeg cam"}},
         "Rova can't use this camera: it offers no picture format Rova can send. Connect another camera, then turn it on again.", 1},
        {{{"/dev/video0", "broken 0"}, {"/dev/video1", "broken 1"}, {"/dev/video2", "broken 2"}, {"/dev/video3", "broken 3"},
          {"/dev/video4", "broken 4"}, {"/dev/video5", "broken 5"}, {"/dev/video6", "broken 6"}},
         open_failure, 6},
    };
    for (const auto& c : cases) {
        ScriptedCameras cameras;
        cameras.listed = c.listed;
        auto reports = std::make_shared<BoundedQueue<std::string>>(8);
        CameraRun run{std::nullopt, ReportSender(reports), WindowProxy(), std::make_shared<ScreenFeed>(), std::make_shared<std::atomic<bool>>(false)};
        EXPECT_EQ(open_camera(cameras.library(), run), c.text);
        EXPECT_EQ(cameras.opens.load(), c.opens);
    }
}

TEST(CameraChoice, ACameraSendingOnlyAPlaceholderStreamsWhenNoneDoesBetter) {
    ScriptedCameras cameras;
    cameras.listed = {{"/dev/video0", "grey one"}, {"/dev/video1", "grey two"}};
    auto outcome = choose(cameras);
    EXPECT_TRUE(outcome.streamed);
    EXPECT_EQ(cameras.opens.load(), 2);
    EXPECT_TRUE(outcome.reports.empty());  // it is the first camera anyway
}

} // namespace
} // namespace wyvel::pair_helper
