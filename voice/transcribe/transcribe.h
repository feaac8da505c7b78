/* The speech library the voice helper binds: load a speech model, open a session on it, turn
   16 kHz mono samples into text. Strings it returns belong to the library. */
#ifndef WYVEL_TRANSCRIBE_H
#define WYVEL_TRANSCRIBE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct transcribe_model transcribe_model;
typedef struct transcribe_session transcribe_session;

enum {
    TRANSCRIBE_OK = 0,
    TRANSCRIBE_INVALID_ARGUMENT = 1,
    TRANSCRIBE_NO_BACKEND = 2,
    TRANSCRIBE_MODEL_NOT_FOUND = 3,
    TRANSCRIBE_MODEL_UNREADABLE = 4,
    TRANSCRIBE_SESSION_FAILED = 5,
    TRANSCRIBE_RUN_FAILED = 6,
};

/* 24 bytes. */
typedef struct transcribe_model_load_params {
    int32_t struct_size;
    int32_t use_gpu;
    int32_t cpu_only; /* set by a caller's second attempt: load on the processor alone */
    int32_t flash_attn;
    int32_t gpu_device;
    int32_t reserved;
} transcribe_model_load_params;

/* 104 bytes. */
typedef struct transcribe_run_params {
    int32_t struct_size;
    int32_t n_threads;
    char language[16]; /* "" = detect; "en" by default */
    int32_t translate;
    int32_t no_timestamps;
    int32_t single_segment;
    int32_t suppress_blank;
    int32_t max_tokens;
    float temperature;
    float temperature_inc;
    float entropy_thold;
    float logprob_thold;
    float no_speech_thold;
    int32_t reserved[10];
} transcribe_run_params;

int32_t transcribe_init_backends(const char* folder);
int32_t transcribe_init_backends_default(void);
void transcribe_model_load_params_init(transcribe_model_load_params* params);
int32_t transcribe_model_load_file(const char* path, const transcribe_model_load_params* params,
                                   transcribe_model** model);
int32_t transcribe_session_init(transcribe_model* model, const void* session_params, transcribe_session** session);
const char* transcribe_model_backend(const transcribe_model* model);
void transcribe_run_params_init(transcribe_run_params* params);
int32_t transcribe_run(transcribe_session* session, const float* samples, int32_t count,
                       const transcribe_run_params* params);
const char* transcribe_full_text(const transcribe_session* session);
const char* transcribe_status_string(int32_t status);
void transcribe_session_free(transcribe_session* session);
void transcribe_model_free(transcribe_model* model);

#ifdef __cplusplus
}
#endif

#endif
