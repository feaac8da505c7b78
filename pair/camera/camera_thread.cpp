#include "pair/camera/camera_thread.hpp"

#include "core/base/log.hpp"

#include <gst/gst.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <pthread.h>
#include <thread>

namespace wyvel::pair_helper {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view log_target = "wyvel_pair::camera";
constexpr std::string_view no_sendable_format =
    "Rova can't use this camera: it offers no picture format Rova can send. Connect another camera, then turn it on again.";
constexpr std::string_view no_picture =
    "Your camera didn't give a picture. If it's a virtual camera, open its app first, or choose another camera from the "
    "call bar's camera menu.";
constexpr std::string_view stopped_giving = "Your camera stopped giving a picture. Check it's connected, then turn it on again.";
constexpr PixelFormat sendable[] = {PixelFormat::nv12, PixelFormat::yuyv, PixelFormat::rgb24};
constexpr std::uint32_t out_width = 960, out_height = 720;
constexpr auto step_time = 66ms;

std::uint32_t even(std::uint32_t value) { return value & ~1u; }

bool is_sendable(PixelFormat format) { return std::ranges::find(sendable, format) != std::end(sendable); }

std::string camera_name(const Device* entry) { return entry ? entry->name : std::string("none"); }

struct FormatKeys {
    std::uint32_t pixels;
    bool small;
    std::uint32_t dist, bucket, rank, rate_key;
};

FormatKeys keys_of(const CameraFormat& f) {
    FormatKeys k{};
    const std::uint64_t product = static_cast<std::uint64_t>(f.width) * f.height;
    k.pixels = product > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(product);
    std::uint32_t crop_w, crop_h;
    if (static_cast<std::uint64_t>(f.height) * 4 >= static_cast<std::uint64_t>(f.width) * 3) {
        crop_w = even(f.width);
        crop_h = even(static_cast<std::uint32_t>(static_cast<std::uint64_t>(f.width) * 3 / 4));
    } else {
        crop_w = even(static_cast<std::uint32_t>(static_cast<std::uint64_t>(f.height) * 4 / 3));
        crop_h = even(f.height);
    }
    k.small = crop_w < 960 || crop_h < 720;
    k.dist = k.pixels > 921600 ? k.pixels - 921600 : 921600 - k.pixels;
    k.bucket = k.dist / 230400;
    k.rank = static_cast<std::uint32_t>(std::ranges::find(sendable, f.pixel_format) - std::begin(sendable));
    k.rate_key = f.frame_rate >= 15 ? f.frame_rate - 15 : 1015 - f.frame_rate;
    return k;
}

struct Candidate {
    const Device* entry = nullptr;
    std::string index;
};

struct Opened {
    std::shared_ptr<OpenCamera> camera;
    const Device* entry = nullptr;
    std::optional<CameraBuffer> picture;
};

void close_camera(Opened& opened) {
    if (opened.camera) opened.camera->stop_stream();
    opened.camera.reset();
}

// Tries the sorted formats; the error text when none opens.
std::optional<std::string> open_a_format(OpenCamera& camera, std::vector<CameraFormat> usable) {
    bool all_refused = true;
    for (std::size_t i = 0; i < usable.size() && i < 4; ++i) {
        auto requested = camera.request_format(usable[i]);
        Status opened = requested ? camera.open_stream() : requested;
        if (opened) return std::nullopt;
        log::warn(log_target, "camera format didn't open", {{"error", opened.error().message()}, {"format", format_text(usable[i])}});
        if (opened.error().message().find(refused_format_text) == std::string::npos) all_refused = false;
    }
    return std::string(all_refused ? no_sendable_format : camera_open_failure);
}

enum class ProbeResult { picture, placeholder, none };

// Waits for a real picture; a camera sending only placeholders hands back its last one.
ProbeResult probe(OpenCamera& camera, bool check, std::chrono::seconds limit, const std::atomic<bool>& stop,
                  std::optional<CameraBuffer>& picture) {
    const auto start = Clock::now();
    std::optional<CameraBuffer> held;
    while (true) {
        if (stop.load()) return ProbeResult::none;
        if (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start) >= limit) break;
        auto read = camera.read_picture();
        if (!read) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        if (is_blank_picture(read->bytes)) continue;
        if (check && is_placeholder_picture(*read)) {
            held = std::move(*read);
            continue;
        }
        picture = std::move(*read);
        return ProbeResult::picture;
    }
    if (!held) return ProbeResult::none;
    picture = std::move(held);
    return ProbeResult::placeholder;
}

GstSample* frame_sample(const I420Picture& frame) {
    const std::size_t luma = frame.y.size(), chroma = frame.u.size();
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, luma + 2 * chroma, nullptr);
    gst_buffer_fill(buffer, 0, frame.y.data(), luma);
    gst_buffer_fill(buffer, luma, frame.u.data(), chroma);
    gst_buffer_fill(buffer, luma + chroma, frame.v.data(), chroma);
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                        static_cast<int>(frame.width), "height", G_TYPE_INT, static_cast<int>(frame.height),
                                        "framerate", GST_TYPE_FRACTION, 15, 1, nullptr);
    GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_buffer_unref(buffer);
    gst_caps_unref(caps);
    return sample;
}

struct StreamCounters {
    std::atomic<std::uint64_t> pictures{0};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<bool> running{true};
};

void watch_camera_frames(std::shared_ptr<StreamCounters> counters) {
    std::uint64_t previous = 0;
    while (counters->running.load()) {
        std::this_thread::sleep_for(10s);
        const auto pictures = counters->pictures.load(), frames = counters->frames.load();
        if (pictures == previous)
            log::warn(log_target, "the camera gave no picture for 10 s", {{"pictures", pictures}, {"frames", frames}});
        else
            log::info(log_target, "camera", {{"pictures", pictures}, {"frames", frames}});
        previous = pictures;
    }
}

std::optional<std::string> stream_camera(Opened& opened, const CameraRun& run) {
    auto& camera = *opened.camera;
    log::info(log_target, "camera on", {{"format", format_text(camera.current_format())}});
    auto counters = std::make_shared<StreamCounters>();
    try {
        std::thread watch(watch_camera_frames, counters);
        pthread_setname_np(watch.native_handle(), "pair-camera-log");
        watch.detach();
    } catch (const std::system_error&) {
    }
    auto last_good = Clock::now();
    bool warned = false;
    std::optional<std::string> result;
    while (!run.stop->load()) {
        const auto step_start = Clock::now();
        Result<CameraBuffer> read = opened.picture ? Result<CameraBuffer>(std::move(*opened.picture)) : camera.read_picture();
        opened.picture.reset();
        if (!read) {
            if (!warned) log::warn(log_target, "camera picture", {{"error", read.error().message()}});
            if (Clock::now() - last_good > 5s) {
                result = std::string(stopped_giving);
                break;
            }
            std::this_thread::sleep_for(step_time);
            warned = true;
            continue;
        }
        if (is_blank_picture(read->bytes)) {
            if (Clock::now() - last_good > 5s) {
                result = std::string(stopped_giving);
                break;
            }
            std::this_thread::sleep_for(step_time);
            continue;
        }
        last_good = Clock::now();
        if (counters->pictures.fetch_add(1) == 0) {
            const std::size_t span = std::min<std::size_t>(read->bytes.size(), 1 << 20);
            std::uint64_t sum = 0;
            for (std::size_t i = 0; i < span; i += 2) sum += read->bytes[i];
            log::info(log_target, "first camera picture",
                      {{"size", std::to_string(read->width) + "x" + std::to_string(read->height)},
                       {"bytes", read->bytes.size()},
                       {"format", std::string(pixel_format_name(read->pixel_format))},
                       {"luma", sum / std::max<std::size_t>(span / 2, 1)}});
        }
        auto converted = convert_camera_picture(*read);
        if (!converted) {
            if (!warned)
                log::warn(log_target, "a camera picture didn't convert",
                          {{"size", std::to_string(read->width) + "x" + std::to_string(read->height)}, {"bytes", read->bytes.size()}});
            warned = true;
        } else {
            auto frame = converted->width == out_width && converted->height == out_height ? std::move(*converted)
                                                                                          : scale_i420(*converted, out_width, out_height);
            counters->frames.fetch_add(1);
            store_camera_frame(own_camera_key, "You", frame);
            run.window.post(window_command::RefreshCameras{});
            GstSample* sample = frame_sample(frame);
            run.feed->push(sample);
            gst_sample_unref(sample);
        }
        const auto spent = Clock::now() - step_start;
        if (spent < step_time) std::this_thread::sleep_for(step_time - spent);
    }
    camera.stop_stream();
    counters->running = false;
    return result;
}

void run_camera_thread(CameraRun run, std::shared_ptr<std::atomic<bool>> done) {
    std::optional<std::string> result;
    try {
        result = open_camera(camera_library(), run);
    } catch (const std::exception&) {
        result = std::string(camera_open_failure);
    }
    done->store(true);
    if (!result) return;
    log::warn(log_target, "camera", {{"error", *result}});
    run.reports.send(from_helper::Notice{*result});
    run.reports.send(from_helper::CameraOff{});
    remove_camera_tile(own_camera_key);
    run.window.post(window_command::RefreshCameras{});
}

} // namespace

bool prefer_format(const CameraFormat& a, const CameraFormat& b) {
    const auto ka = keys_of(a), kb = keys_of(b);
    const bool a_fits = ka.pixels <= 2073600, b_fits = kb.pixels <= 2073600;
    if (a_fits != b_fits) return a_fits;
    const bool a_rate = a.frame_rate >= 15, b_rate = b.frame_rate >= 15;
    if (a_rate != b_rate) return a_rate;
    if (ka.small != kb.small) return !ka.small;
    if (ka.bucket != kb.bucket) return ka.bucket < kb.bucket;
    if (ka.rank != kb.rank) return ka.rank < kb.rank;
    if (ka.dist != kb.dist) return ka.dist < kb.dist;
    return ka.rate_key < kb.rate_key;
}

bool is_blank_picture(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); i += 61)
        if (bytes[i] != 0) return false;
    return true;
}

bool is_placeholder_picture(const CameraBuffer& buffer) {
    std::vector<std::uint8_t> luma, chroma;
    const auto& bytes = buffer.bytes;
    if (buffer.pixel_format == PixelFormat::nv12) {
        const std::size_t split = bytes.size() / 3 * 2;
        for (std::size_t i = 0; i < split; i += 149) luma.push_back(bytes[i]);
        for (std::size_t i = split; i < bytes.size(); i += 149) chroma.push_back(bytes[i]);
    } else {
        const std::size_t pairs = bytes.size() / 2;
        for (std::size_t pair = 0; pair < pairs; pair += 149) {
            luma.push_back(bytes[pair * 2]);
            chroma.push_back(bytes[pair * 2 + 1]);
        }
    }
    auto uniform = [](const std::vector<std::uint8_t>& samples) {
        return std::ranges::all_of(samples, [&](std::uint8_t s) { return s == samples.front(); });
    };
    std::uint64_t sum = 0;
    for (auto sample : luma) sum += sample;
    const auto mean = sum / std::max<std::size_t>(luma.size(), 1);
    return (uniform(luma) && uniform(chroma)) || mean < 8;
}

Crop camera_crop(std::uint32_t w, std::uint32_t h) {
    Crop crop;
    if (static_cast<std::uint64_t>(h) * 4 < static_cast<std::uint64_t>(w) * 3) {
        crop.width = even(static_cast<std::uint32_t>(static_cast<std::uint64_t>(h) * 4 / 3));
        crop.height = even(h);
    } else {
        crop.width = even(w);
        crop.height = even(static_cast<std::uint32_t>(static_cast<std::uint64_t>(w) * 3 / 4));
    }
    crop.x = even((w - crop.width) / 2);
    crop.y = even((h - crop.height) / 2);
    return crop;
}

std::optional<I420Picture> convert_camera_picture(const CameraBuffer& buffer) {
    const auto w = buffer.width, h = buffer.height;
    if (w < 2 || h < 2) return std::nullopt;
    const auto crop = camera_crop(w, h);
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    const auto& bytes = buffer.bytes;
    switch (buffer.pixel_format) {
    case PixelFormat::yuyv: {
        if (bytes.size() < pixels * 2) return std::nullopt;
        auto out = new_i420(crop.width, crop.height);
        const std::size_t stride = static_cast<std::size_t>(w) * 2, chroma_stride = (crop.width + 1) / 2;
        // The crop's sides are even, so rows and pixels come in pairs.
        for (std::uint32_t r = 0; r < crop.height; r += 2) {
            const auto* top = bytes.data() + (crop.y + r) * stride + crop.x * 2;
            const auto* bottom = top + stride;
            for (std::uint32_t k = 0; k < crop.width / 2; ++k) {
                out.y[r * crop.width + 2 * k] = top[4 * k];
                out.y[r * crop.width + 2 * k + 1] = top[4 * k + 2];
                out.y[(r + 1) * crop.width + 2 * k] = bottom[4 * k];
                out.y[(r + 1) * crop.width + 2 * k + 1] = bottom[4 * k + 2];
                out.u[(r / 2) * chroma_stride + k] = static_cast<std::uint8_t>((top[4 * k + 1] + bottom[4 * k + 1]) / 2);
                out.v[(r / 2) * chroma_stride + k] = static_cast<std::uint8_t>((top[4 * k + 3] + bottom[4 * k + 3]) / 2);
            }
        }
        return out;
    }
    case PixelFormat::nv12: {
        if (bytes.size() < pixels + pixels / 2) return std::nullopt;
        auto full = new_i420(even(w), even(h));
        libyuv::NV12ToI420(bytes.data(), static_cast<int>(w), bytes.data() + pixels, static_cast<int>(w), full.y.data(),
                           static_cast<int>(full.width), full.u.data(), static_cast<int>(full.width / 2), full.v.data(),
                           static_cast<int>(full.width / 2), static_cast<int>(full.width), static_cast<int>(full.height));
        return crop_i420(full, crop.x, crop.y, crop.width, crop.height);
    }
    case PixelFormat::rgb24:
    case PixelFormat::bgr24:
    case PixelFormat::grey: {
        const std::size_t size = buffer.pixel_format == PixelFormat::grey ? 1 : 3;
        if (bytes.size() < pixels * size) return std::nullopt;
        std::vector<std::uint8_t> rgba(pixels * 4, 255);
        for (std::size_t i = 0; i < pixels; ++i) {
            const auto* p = bytes.data() + i * size;
            auto* q = rgba.data() + i * 4;
            if (buffer.pixel_format == PixelFormat::grey) q[0] = q[1] = q[2] = p[0];
            else if (buffer.pixel_format == PixelFormat::rgb24) q[0] = p[0], q[1] = p[1], q[2] = p[2];
            else q[0] = p[2], q[1] = p[1], q[2] = p[0];
        }
        auto full = new_i420(even(w), even(h));
        // libyuv's "ABGR" is R, G, B, A in memory.
        libyuv::ABGRToI420(rgba.data(), static_cast<int>(w * 4), full.y.data(), static_cast<int>(full.width), full.u.data(),
                           static_cast<int>(full.width / 2), full.v.data(), static_cast<int>(full.width / 2),
                           static_cast<int>(full.width), static_cast<int>(full.height));
        return crop_i420(full, crop.x, crop.y, crop.width, crop.height);
    }
    case PixelFormat::mjpeg: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> open_camera(const CameraLibrary& library, const CameraRun& run) {
    auto listed = library.list();
    std::vector<Device> cameras;
    if (listed) cameras = std::move(*listed);
    std::erase_if(cameras, [](const Device& camera) { return camera.id.empty(); });
    const auto order = camera_order(cameras, run.choice);
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < order.size() && i < 6; ++i) candidates.push_back({order[i], order[i]->id});
    if (order.empty()) candidates.push_back({nullptr, "0"});
    const Device* wanted = find_device(cameras, run.choice);
    std::string last_error(camera_open_failure);
    Opened chosen, fallback;
    for (const auto& candidate : candidates) {
        if (run.stop->load()) break;
        auto failed = [&](std::string text) {
            last_error = std::move(text);
            log::warn(log_target, "camera didn't start", {{"error", last_error}, {"camera", camera_name(candidate.entry)}});
        };
        auto opened = library.open(candidate.index);
        if (!opened) {
            log::warn(log_target, "camera open", {{"error", opened.error().message()}});
            failed(std::string(camera_open_failure));
            continue;
        }
        auto camera = *opened;
        auto formats = camera->formats();
        if (!formats) {
            log::warn(log_target, "camera formats", {{"error", formats.error().message()}});
            failed(std::string(camera_open_failure));
            continue;
        }
        std::vector<CameraFormat> usable;
        for (const auto& format : *formats)
            if (is_sendable(format.pixel_format) && format.width >= 2 && format.height >= 2) usable.push_back(format);
        if (usable.empty()) {
            std::string all;
            for (const auto& format : *formats) all += (all.empty() ? "" : ", ") + format_text(format);
            log::warn(log_target, "no camera format Rova can send", {{"formats", all}});
            failed(std::string(no_sendable_format));
            continue;
        }
        std::ranges::stable_sort(usable, prefer_format);
        if (auto refused = open_a_format(*camera, usable)) {
            failed(*refused);
            continue;
        }
        const bool is_wanted = wanted && candidate.entry && candidate.entry->id == wanted->id && candidate.entry->name == wanted->name;
        std::optional<CameraBuffer> picture;
        const auto probed = probe(*camera, !is_wanted, is_wanted ? 8s : 3s, *run.stop, picture);
        if (probed == ProbeResult::picture) {
            chosen = {camera, candidate.entry, std::move(picture)};
            break;
        }
        last_error = std::string(no_picture);
        if (probed == ProbeResult::placeholder) {
            log::warn(log_target, "the camera sends only a placeholder", {{"camera", camera_name(candidate.entry)}});
            if (!fallback.camera) fallback = {camera, candidate.entry, std::move(picture)};
            else camera->stop_stream();
        } else {
            log::warn(log_target, "the camera gave no picture", {{"camera", camera_name(candidate.entry)}});
            camera->stop_stream();
        }
    }
    if (chosen.camera) close_camera(fallback);
    else if (fallback.camera) chosen = std::move(fallback);
    else if (run.stop->load()) return std::nullopt;
    else return last_error;
    if (chosen.entry && !order.empty() && (chosen.entry->id != order.front()->id || chosen.entry->name != order.front()->name))
        run.reports.send(from_helper::Notice{order.front()->name + " gave no picture, so the call uses " + chosen.entry->name + "."});
    auto result = stream_camera(chosen, run);
    close_camera(chosen);
    return result;
}

std::unique_ptr<CameraHandle> start_camera_thread(CameraRun run) {
    auto handle = std::make_unique<CameraHandle>();
    run.stop = handle->stop;
    try {
        std::thread thread(run_camera_thread, std::move(run), handle->done);
        pthread_setname_np(thread.native_handle(), "pair-camera");
        thread.detach();
    } catch (const std::system_error& e) {
        log::error(log_target, "couldn't start the camera thread", {{"error", e.what()}});
    }
    return handle;
}

} // namespace wyvel::pair_helper
