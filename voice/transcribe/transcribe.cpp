// The speech library over whisper.cpp, on the processor. Sessions are whisper states, so one model
// serves several sessions.
#include "voice/transcribe/transcribe.h"

#include "llm/engine_folder.hpp"

#include <ggml-backend.h>
#include <ggml.h>
#include <whisper.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

static_assert(sizeof(transcribe_model_load_params) == 24);
static_assert(offsetof(transcribe_model_load_params, cpu_only) == 8);
static_assert(sizeof(transcribe_run_params) == 104);

struct transcribe_model {
    whisper_context* context = nullptr;
    std::string backend;
};

struct transcribe_session {
    transcribe_model* model = nullptr;
    whisper_state* state = nullptr;
    std::string text;
};

namespace {

void quiet(ggml_log_level, const char*, void*) {}

void silence_logs() {
    // The helper prints one line per diagnostic; the engine's chatter would bury it.
    whisper_log_set(quiet, nullptr);
    ggml_log_set(quiet, nullptr);
}

bool has_processor_backend() {
    return ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) != nullptr;
}

} // namespace

extern "C" {

int32_t transcribe_init_backends(const char* folder) {
    if (!folder) return TRANSCRIBE_INVALID_ARGUMENT;
    silence_logs();
    if (!has_processor_backend()) ggml_backend_load_all_from_path(folder);
    return has_processor_backend() ? TRANSCRIBE_OK : TRANSCRIBE_NO_BACKEND;
}

int32_t transcribe_init_backends_default(void) {
    silence_logs();
    if (!has_processor_backend()) {
        const std::string folder = wyvel_engine::tensor_library_folder();
        ggml_backend_load_all_from_path(folder.empty() ? nullptr : folder.c_str());
    }
    return has_processor_backend() ? TRANSCRIBE_OK : TRANSCRIBE_NO_BACKEND;
}

void transcribe_model_load_params_init(transcribe_model_load_params* params) {
    if (!params) return;
    *params = transcribe_model_load_params{};
    params->struct_size = sizeof(transcribe_model_load_params);
}

int32_t transcribe_model_load_file(const char* path, const transcribe_model_load_params* params,
                                   transcribe_model** model) {
    if (!path || !params || !model) return TRANSCRIBE_INVALID_ARGUMENT;
    *model = nullptr;
    if (!has_processor_backend()) return TRANSCRIBE_NO_BACKEND;
    if (std::FILE* f = std::fopen(path, "rb")) std::fclose(f);
    else return TRANSCRIBE_MODEL_NOT_FOUND;
    auto wanted = whisper_context_default_params();
    wanted.use_gpu = params->use_gpu != 0 && params->cpu_only == 0;
    wanted.flash_attn = params->flash_attn != 0;
    wanted.gpu_device = params->gpu_device;
    whisper_context* context = nullptr;
    try {
        context = whisper_init_from_file_with_params_no_state(path, wanted);
    } catch (const std::exception&) {
        context = nullptr;
    }
    if (!context) return TRANSCRIBE_MODEL_UNREADABLE;
    *model = new transcribe_model{context, "CPU"};
    return TRANSCRIBE_OK;
}

int32_t transcribe_session_init(transcribe_model* model, const void*, transcribe_session** session) {
    if (!model || !session) return TRANSCRIBE_INVALID_ARGUMENT;
    *session = nullptr;
    whisper_state* state = nullptr;
    try {
        state = whisper_init_state(model->context);
    } catch (const std::exception&) {
        state = nullptr;
    }
    if (!state) return TRANSCRIBE_SESSION_FAILED;
    *session = new transcribe_session{model, state, {}};
    return TRANSCRIBE_OK;
}

const char* transcribe_model_backend(const transcribe_model* model) {
    return model ? model->backend.c_str() : nullptr;
}

void transcribe_run_params_init(transcribe_run_params* params) {
    if (!params) return;
    *params = transcribe_run_params{};
    params->struct_size = sizeof(transcribe_run_params);
    params->n_threads = static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    std::strcpy(params->language, "en");
    params->suppress_blank = 1;
    params->temperature_inc = 0.2f;
    params->entropy_thold = 2.4f;
    params->logprob_thold = -1.0f;
    params->no_speech_thold = 0.6f;
}

int32_t transcribe_run(transcribe_session* session, const float* samples, int32_t count,
                       const transcribe_run_params* params) {
    if (!session || !params || count < 0 || (count > 0 && !samples)) return TRANSCRIBE_INVALID_ARGUMENT;
    auto run = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    run.n_threads = std::max(1, params->n_threads);
    std::string language(params->language, strnlen(params->language, sizeof params->language));
    run.language = language.empty() ? "auto" : language.c_str();
    run.translate = params->translate != 0;
    run.no_timestamps = params->no_timestamps != 0;
    run.single_segment = params->single_segment != 0;
    run.suppress_blank = params->suppress_blank != 0;
    run.max_tokens = std::max(0, params->max_tokens);
    run.temperature = params->temperature;
    run.temperature_inc = params->temperature_inc;
    run.entropy_thold = params->entropy_thold;
    run.logprob_thold = params->logprob_thold;
    run.no_speech_thold = params->no_speech_thold;
    run.print_progress = false;
    run.print_realtime = false;
    run.print_timestamps = false;
    run.print_special = false;
    session->text.clear();
    // whisper.cpp throws on some malformed models; nothing may cross this C boundary.
    try {
        if (whisper_full_with_state(session->model->context, session->state, run, samples, count) != 0)
            return TRANSCRIBE_RUN_FAILED;
        int segments = whisper_full_n_segments_from_state(session->state);
        for (int i = 0; i < segments; ++i) {
            if (const char* piece = whisper_full_get_segment_text_from_state(session->state, i)) session->text += piece;
        }
    } catch (const std::exception&) {
        session->text.clear();
        return TRANSCRIBE_RUN_FAILED;
    }
    return TRANSCRIBE_OK;
}

const char* transcribe_full_text(const transcribe_session* session) {
    return session ? session->text.c_str() : nullptr;
}

const char* transcribe_status_string(int32_t status) {
    switch (status) {
    case TRANSCRIBE_OK: return "no error";
    case TRANSCRIBE_INVALID_ARGUMENT: return "invalid argument";
    case TRANSCRIBE_NO_BACKEND: return "no speech backend found";
    case TRANSCRIBE_MODEL_NOT_FOUND: return "the model file doesn't exist";
    case TRANSCRIBE_MODEL_UNREADABLE: return "the file isn't a whisper model";
    case TRANSCRIBE_SESSION_FAILED: return "the session couldn't start";
    case TRANSCRIBE_RUN_FAILED: return "the transcription failed";
    }
    return nullptr;
}

void transcribe_session_free(transcribe_session* session) {
    if (!session) return;
    whisper_free_state(session->state);
    delete session;
}

void transcribe_model_free(transcribe_model* model) {
    if (!model) return;
    whisper_free(model->context);
    delete model;
}

} // extern "C"
