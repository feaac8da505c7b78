/*
 * Wraps the speech library's C interface: load_speech_model turns a file into a SpeechEngine
 * holding a model and a session, and transcribe_samples runs that session over a span of samples.
 * Failures come back as sentences for the user, with the library's status text inside. The session
 * belongs to the engine and is used again for each run, so text is copied out before returning.
 */
#include "voice/speech_engine.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "voice/transcribe/transcribe.h"

#include <unicode/unistr.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

namespace wyvel::voice {

struct SpeechEngineHandles {
    transcribe_model* model = nullptr;
    transcribe_session* session = nullptr;
    ~SpeechEngineHandles() {
        transcribe_session_free(session);
        transcribe_model_free(model);
    }
};

SpeechEngine::SpeechEngine(std::string label, transcribe_model* model, transcribe_session* session)
    : backend(std::move(label)), handles(std::make_unique<SpeechEngineHandles>(model, session)) {}
// The move operations and the destructor are defined here because the unique_ptr needs the full
// SpeechEngineHandles type to delete it, and the header only declares that type.
SpeechEngine::SpeechEngine(SpeechEngine&&) noexcept = default;
SpeechEngine& SpeechEngine::operator=(SpeechEngine&&) noexcept = default;
SpeechEngine::~SpeechEngine() = default;

namespace {

std::string lossy(const char* text) {
    return text ? utf8_lossy(std::string_view(text)) : std::string();
}

// Finds the folder of the running program through its /proc link. Errors go into ec, so a failure
// gives nullopt rather than an exception. A path with a null byte is refused because the result is
// passed on as a C string.
std::optional<std::string> helper_folder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    auto folder = utf8_lossy(exe.parent_path().string());
    if (folder.find('\0') != std::string::npos) return std::nullopt;
    return folder;
}

} // namespace

// A code the library has no text for is shown by number, as in "status 7".
std::string speech_status_text(int code) {
    if (const char* text = transcribe_status_string(code)) return lossy(text);
    return "status " + std::to_string(code);
}

// Compares the start of the lowercased name, so "MTL0" gives "metal" and "Vulkan1" gives "vulkan".
// A missing or unfamiliar name counts as "cpu".
std::string backend_label(std::optional<std::string_view> name) {
    if (!name) return "cpu";
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(name->data(), static_cast<int32_t>(name->size())))
        .toLower()
        .toUTF8String(lower);
    if (lower.starts_with("mtl") || lower.starts_with("metal")) return "metal";
    if (lower.starts_with("vulkan")) return "vulkan";
    return "cpu";
}

std::expected<SpeechEngine, std::string> load_speech_model(const std::string& path) {
    // c_str() would cut the path at a null byte and open a different file.
    if (path.find('\0') != std::string::npos) return std::unexpected("The model's path isn't valid.");
    // Failing to load backends from the helper's own folder is just logged, since the default ones
    // are still to come. A failure of those ends the load.
    if (auto folder = helper_folder()) {
        if (int status = transcribe_init_backends(folder->c_str()); status != 0)
            log::warn("wyvel_voice::speech", "no speech backends next to the helper",
                      {{"status", speech_status_text(status)}});
    }
    if (int status = transcribe_init_backends_default(); status != 0)
        return std::unexpected(
            fmt::format("The speech engine's files are missing ({}). Reinstall Quenlo.", speech_status_text(status)));
    std::string last_error;
    // Tries twice with a fresh parameter block, the attempt number being the one difference. It is
    // copied in after the library's init call, which would otherwise overwrite it. If both tries
    // fail, the message carries the second one's error.
    for (std::int32_t attempt = 0; attempt < 2; ++attempt) {
        alignas(8) unsigned char block[24] = {};
        transcribe_model_load_params_init(reinterpret_cast<transcribe_model_load_params*>(block));
        std::memcpy(block + 8, &attempt, sizeof attempt);
        transcribe_model* model = nullptr;
        int status = transcribe_model_load_file(path.c_str(), reinterpret_cast<transcribe_model_load_params*>(block),
                                                &model);
        if (status != 0 || !model) {
            last_error = speech_status_text(status);
            continue;
        }
        transcribe_session* session = nullptr;
        status = transcribe_session_init(model, nullptr, &session);
        if (status != 0 || !session) {
            // No SpeechEngine owns the model yet, so it has to be freed by hand before the next
            // try.
            transcribe_model_free(model);
            last_error = speech_status_text(status);
            continue;
        }
        const char* name = transcribe_model_backend(model);
        auto label = backend_label(name ? std::optional<std::string_view>(name) : std::nullopt);
        return SpeechEngine(std::move(label), model, session);
    }
    return std::unexpected(fmt::format(
        "The speech model couldn't be loaded ({}). Download it again in Settings › Models.", last_error));
}

std::expected<std::string, std::string> transcribe_samples(SpeechEngine& engine, std::span<const float> samples) {
    if (samples.empty()) return std::string();
    // The library takes the count as a 32-bit integer, so a larger one would not survive the cast
    // below. At 16 kHz the limit is about 37 hours.
    if (samples.size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected("The recording is too long.");
    alignas(8) unsigned char block[104] = {};
    auto* params = reinterpret_cast<transcribe_run_params*>(block);
    transcribe_run_params_init(params);
    int status = transcribe_run(engine.handles->session, samples.data(), static_cast<std::int32_t>(samples.size()),
                                params);
    if (status != 0)
        return std::unexpected(
            fmt::format("The speech model couldn't transcribe that ({}). Try again.", speech_status_text(status)));
    return lossy(transcribe_full_text(engine.handles->session));
}

std::string trimmed_text(std::string_view text) { return std::string(trim_unicode_space(text)); }

} // namespace wyvel::voice
