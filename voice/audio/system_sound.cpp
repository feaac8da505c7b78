#include "voice/audio/system_sound.hpp"

#include "core/base/log.hpp"
#include "voice/audio/call_app_sound.hpp"
#include "voice/audio/loudness.hpp"
#include "voice/audio/pulse_query.hpp"

#include <fmt/format.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace wyvel::voice {
namespace {

constexpr std::uint32_t chime_rate = 48000;

void append_tone(std::vector<float>& out, std::uint32_t rate, float w, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        float fade = std::min(static_cast<float>(std::min(i, n - i)) / (static_cast<float>(rate) * 0.02f), 1.0f);
        out.push_back(std::sin((static_cast<float>(i) / static_cast<float>(rate)) * w) * 0.4f * fade);
    }
}

std::optional<std::string> play_test_sound() {
    auto sink = default_sink();
    if (!sink) return "There are no speakers or headphones to play the test sound.";
    auto chime = test_chime(chime_rate);
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, chime_rate, 1};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "wyvel-voice", PA_STREAM_PLAYBACK, sink->c_str(), "test sound", &format,
                                      nullptr, nullptr, &error);
    if (!stream) return fmt::format("The test sound couldn't play ({}).", pa_strerror(error));
    std::optional<std::string> failure;
    if (pa_simple_write(stream, chime.data(), chime.size() * sizeof(float), &error) < 0 ||
        pa_simple_drain(stream, &error) < 0)
        failure = fmt::format("The test sound couldn't play ({}).", pa_strerror(error));
    pa_simple_free(stream);
    return failure;
}

} // namespace

std::expected<std::unique_ptr<AudioCapture>, std::string> capture_system_audio(const std::vector<std::string>& names) {
    if (auto process = find_call_process(names)) {
        auto own = open_call_app_sound(*process);
        if (own) return own;
        log::warn("wyvel_voice::capture", fmt::format("{}; recording the speakers instead", own.error()));
    }
    auto sink = default_sink();
    if (!sink)
        return std::unexpected(
            std::string("Quenlo can't hear the system's sound (no speakers or headphones), so notes have your side only."));
    return open_capture(*sink + ".monitor", CaptureKind::system_audio);
}

std::vector<float> test_chime(std::uint32_t rate) {
    std::vector<float> out;
    append_tone(out, rate, 5529.203f, static_cast<std::size_t>(rate * 0.25));
    out.resize(out.size() + rate / 20, 0.0f);
    append_tone(out, rate, 8293.805f, static_cast<std::size_t>(rate * 0.35));
    return out;
}

bool hears_test_tone(std::span<const float> samples) {
    constexpr float c = 1.8817616f;
    for (std::size_t at = 0; at + 1600 <= samples.size(); at += 1600) {
        auto block = samples.subspan(at, 1600);
        if (!(audio_level(block) > 0.05f)) continue;
        float s1 = 0, s2 = 0, energy = 0;
        for (float x : block) {
            float s = x + c * s1 - s2;
            s2 = s1;
            s1 = s;
            energy += x * x;
        }
        float power = s1 * s1 + s2 * s2 - c * s1 * s2;
        float norm = energy * 1600.0f * 0.5f;
        if (norm <= 1.1920929e-7f) continue;
        if (std::clamp(power / norm, 0.0f, 1.0f) > 0.5f) return true;
    }
    return false;
}

std::expected<bool, std::string> test_system_audio() {
    auto capture = capture_system_audio({});
    if (!capture) return std::unexpected(capture.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (auto failure = play_test_sound()) return std::unexpected(*failure);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<float> heard;
    for (auto& block : drain_capture(**capture).blocks) heard.insert(heard.end(), block.begin(), block.end());
    return hears_test_tone(heard);
}

} // namespace wyvel::voice
