#include "voice/audio/audio_capture.hpp"

#include "core/base/log.hpp"
#include "voice/audio/pulse_query.hpp"

#include <fmt/format.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <optional>

namespace wyvel::voice {
namespace {

// 20 ms blocks; the server converts the source's own format to what the speech engine takes.
constexpr std::size_t block_samples = 320;
// Ten minutes waiting unread is far past any consumer's tick; later blocks are dropped.
constexpr std::size_t held_limit = 16000 * 600;

std::string failure_sentence(CaptureKind kind, const std::string& cause) {
    switch (kind) {
    case CaptureKind::microphone: return fmt::format("Can't hear the microphone ({}). Check Settings › Dictation.", cause);
    case CaptureKind::system_audio:
        return fmt::format("Quenlo can't hear the system's sound ({}), so notes have your side only.", cause);
    }
    return cause;
}

struct StartReport {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> outcome; // empty text: started
};

void run_capture(std::string device, CaptureKind kind, std::shared_ptr<CaptureChannel> channel,
                 std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<StartReport> report) {
    const char* label = kind == CaptureKind::microphone ? "microphone" : "system audio";
    pthread_setname_np(pthread_self(), label);
    auto tell = [&](std::string outcome) {
        std::lock_guard lock(report->mutex);
        report->outcome = std::move(outcome);
        report->changed.notify_all();
    };
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 16000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(block_samples * sizeof(float));
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "wyvel-voice", PA_STREAM_RECORD, device.empty() ? nullptr : device.c_str(),
                                      kind == CaptureKind::microphone ? "dictation" : "system sound", &format, nullptr,
                                      &attr, &error);
    if (!stream) {
        tell(pa_strerror(error));
    } else {
        tell("");
        std::vector<float> block(block_samples);
        while (!stop->load()) {
            if (pa_simple_read(stream, block.data(), block.size() * sizeof(float), &error) < 0) {
                log::warn("wyvel_voice::capture", fmt::format("{}: {}", label, pa_strerror(error)), {{"device", device}});
                break;
            }
            std::lock_guard lock(channel->mutex);
            if (channel->held_samples + block.size() > held_limit) continue;
            channel->held_samples += block.size();
            channel->blocks.push_back(block);
        }
        pa_simple_free(stream);
    }
    std::lock_guard lock(channel->mutex);
    channel->closed = true;
}

} // namespace

AudioCapture::~AudioCapture() {
    stop->store(true);
    if (thread.joinable()) thread.join();
}

std::expected<std::unique_ptr<AudioCapture>, std::string> open_capture(const std::string& device, CaptureKind kind) {
    auto capture = std::make_unique<AudioCapture>();
    capture->device = device;
    capture->kind = kind;
    auto report = std::make_shared<StartReport>();
    try {
        capture->thread = std::thread(run_capture, device, kind, capture->channel, capture->stop, report);
    } catch (const std::system_error& e) {
        return std::unexpected(failure_sentence(kind, e.what()));
    }
    std::unique_lock lock(report->mutex);
    if (!report->changed.wait_for(lock, std::chrono::seconds(10), [&] { return report->outcome.has_value(); }))
        return std::unexpected(failure_sentence(kind, "it didn't start in time"));
    if (!report->outcome->empty()) return std::unexpected(failure_sentence(kind, *report->outcome));
    return capture;
}

std::expected<std::unique_ptr<AudioCapture>, std::string> open_microphone(const std::string& device) {
    auto list = list_microphones();
    if (list.all.empty()) return std::unexpected("There's no microphone. Connect one, or choose another in Settings › Dictation.");
    // A microphone unplugged since it was chosen: the server's default takes its place.
    bool known = std::ranges::find(list.all, device) != list.all.end();
    return open_capture(known ? device : std::string(), CaptureKind::microphone);
}

Drained drain_capture(AudioCapture& capture) {
    Drained out;
    std::lock_guard lock(capture.channel->mutex);
    out.blocks.assign(std::make_move_iterator(capture.channel->blocks.begin()),
                      std::make_move_iterator(capture.channel->blocks.end()));
    capture.channel->blocks.clear();
    capture.channel->held_samples = 0;
    out.closed = capture.channel->closed;
    return out;
}

} // namespace wyvel::voice
