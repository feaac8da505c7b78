#pragma once
// Recording a sound-server source (a microphone, or a monitor of what an output plays) as 16 kHz
// mono float blocks, on a thread of its own.

#include <atomic>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wyvel::voice {

enum class CaptureKind { microphone, system_audio };

struct CaptureChannel {
    std::mutex mutex;
    std::deque<std::vector<float>> blocks;
    std::size_t held_samples = 0;
    bool closed = false;
};

// Dropping it stops the recording and joins its thread.
struct AudioCapture {
    std::string device;
    CaptureKind kind = CaptureKind::microphone;
    bool call_app = false; // the call app's own streams rather than everything the speakers play
    std::shared_ptr<CaptureChannel> channel = std::make_shared<CaptureChannel>();
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;

    AudioCapture() = default;
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;
    ~AudioCapture();
};

struct Drained {
    std::vector<std::vector<float>> blocks;
    bool closed = false; // the recording thread has ended
};

// Blocks until the recording has started or failed; the failure is the sentence users read.
std::expected<std::unique_ptr<AudioCapture>, std::string> open_capture(const std::string& device, CaptureKind kind);
std::expected<std::unique_ptr<AudioCapture>, std::string> open_microphone(const std::string& device);
// Everything waiting, without waiting.
Drained drain_capture(AudioCapture& capture);

} // namespace wyvel::voice
