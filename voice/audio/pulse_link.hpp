#pragma once
// A blocking connection to the sound server for one-shot questions: its main loop is iterated by
// the caller until each answer arrives, within a limit.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>

namespace wyvel::voice {

inline constexpr auto answer_wait = std::chrono::seconds(5);

struct PulseLink {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = nullptr;
    bool ready = false;

    explicit PulseLink(const char* name = "wyvel-voice") {
        context = pa_context_new(pa_mainloop_get_api(loop), name);
        if (!context) return;
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        ready = run_until([this] {
            auto state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        }) && pa_context_get_state(context) == PA_CONTEXT_READY;
    }
    ~PulseLink() {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_mainloop_free(loop);
    }
    PulseLink(const PulseLink&) = delete;
    PulseLink& operator=(const PulseLink&) = delete;

    bool run_until(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + answer_wait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (pa_mainloop_prepare(loop, 100 * 1000) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    }

    bool wait(pa_operation* op) {
        if (!op) return false;
        bool finished = run_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!finished) pa_operation_cancel(op);
        pa_operation_unref(op);
        return finished;
    }
};

} // namespace wyvel::voice
