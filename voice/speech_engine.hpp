#pragma once
// The one caller of the speech library: loading a model, transcribing 16 kHz mono samples, and the
// sentences users read when either fails.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct transcribe_model;
struct transcribe_session;

namespace wyvel::voice {

struct SpeechEngineHandles;

// Owns the library's model and session; dropping it frees the session, then the model.
struct SpeechEngine {
    std::string backend;
    std::unique_ptr<SpeechEngineHandles> handles;

    SpeechEngine(std::string backend, transcribe_model* model, transcribe_session* session);
    SpeechEngine(SpeechEngine&&) noexcept;
    SpeechEngine& operator=(SpeechEngine&&) noexcept;
    ~SpeechEngine();
};

std::expected<SpeechEngine, std::string> load_speech_model(const std::string& path);
std::expected<std::string, std::string> transcribe_samples(SpeechEngine& engine, std::span<const float> samples);
std::string speech_status_text(int code);
// "metal", "vulkan" or "cpu" from the library's backend name.
std::string backend_label(std::optional<std::string_view> name);
std::string trimmed_text(std::string_view text);

} // namespace wyvel::voice
