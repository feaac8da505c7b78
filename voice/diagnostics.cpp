#include "voice/diagnostics.hpp"

#include "core/base/log.hpp"
#include "voice/audio/audio_convert.hpp"
#include "voice/audio/pulse_query.hpp"
#include "voice/speech_engine.hpp"
#include "voice/audio/wav_file.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>

namespace wyvel::voice {
namespace {

using Json = nlohmann::json; // members sorted by name, as the commands print them

int print(const Json& value) {
    std::cout << value.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
    return 0;
}

int fail(const std::string& sentence) {
    std::cerr << sentence << '\n' << std::flush;
    return 1;
}

long long ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

int transcribe_file(const std::string& model_path, const std::string& wav_path) {
    auto wav = read_wav(wav_path);
    if (!wav) return fail(wav.error());
    auto mono = downmix_to_mono(wav->samples, wav->channels);
    Resampler resampler(wav->rate);
    auto samples = resampler.process(mono);

    auto started = std::chrono::steady_clock::now();
    auto engine = load_speech_model(model_path);
    if (!engine) return fail(engine.error());
    auto load_ms = ms_since(started);

    started = std::chrono::steady_clock::now();
    auto text = transcribe_samples(*engine, samples);
    auto run_ms = ms_since(started);
    Json report{{"backend", engine->backend},
                {"loadMs", load_ms},
                {"ms", run_ms},
                {"seconds", static_cast<double>(static_cast<float>(samples.size()) / 16000.0f)}};
    engine = std::unexpected(std::string()); // freed before anything is printed
    if (!text) return fail(text.error());
    report["text"] = *text;
    return print(report);
}

Json permissions_json() {
    // Linux has no microphone switch for desktop programs, and X11 lets every program see and send keys.
    return Json{{"accessibility", true}, {"inputMonitoring", true}, {"microphone", "granted"}};
}

} // namespace

int run_diagnostic(const std::vector<std::string>& args) {
    // What the commands print is their only output; the log would mix into it.
    log::set_filter("off");
    const std::string& command = args.front();
    if (command == "devices") {
        auto list = list_microphones();
        return print(Json{{"all", list.all}, {"default", list.default_name ? Json(*list.default_name) : Json()}});
    }
    if (command == "keyboard") return print(Json{{"fnUsage", nullptr}});
    if (command == "mic-users") return print(Json(microphone_users()));
    if (command == "permissions") return print(permissions_json());
    if (command == "transcribe" && args.size() == 3) return transcribe_file(args[1], args[2]);
    return fail(fmt::format("wyvel-voice: unknown command {}", command));
}

} // namespace wyvel::voice
