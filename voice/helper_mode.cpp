#include "voice/helper_mode.hpp"

#include "core/base/log.hpp"
#include "core/platform/x11/x_errors.hpp"
#include "voice/desktop/shortcut_hook.hpp"
#include "voice/voice_link.hpp"

#include <boost/asio/co_spawn.hpp>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace wyvel::voice {
namespace {

[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Other threads may be mid-way through anything; nothing of theirs needs tearing down.
    _exit(code);
}

void* watch_stdin(void*) {
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    end_process(0);
}

void* run_voice_thread(void*) {
    asio::io_context io(1);
    std::optional<Status> outcome;
    asio::co_spawn(io, voice_link_loop(), [&](std::exception_ptr failure, Status status) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                status = fail(e.what());
            }
        }
        outcome = std::move(status);
        io.stop();
    });
    io.run();
    if (outcome && !*outcome) {
        log::error("wyvel_voice", fmt::format("dictation stopped: {}", outcome->error().message()));
        end_process(1);
    }
    end_process(0);
}

void start_thread(const char* name, void* (*body)(void*)) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2 << 20);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attr, body, nullptr) == 0) pthread_setname_np(thread, name);
    pthread_attr_destroy(&attr);
}

} // namespace

int run_helper_mode() {
    log::init("wyvel_voice=info,warn", log::Output::standard_error);
    // An empty filter is one that lets nothing through, not a filter that is missing.
    if (const char* filter = std::getenv("WYVEL_LOG"); filter && !*filter) log::set_filter("off");
    // A shortcut key another program grabbed first (BadAccess) must leave the helper running.
    platform::keep_running_on_x_errors("wyvel_voice", log::Level::warn);
    start_thread("stdin", watch_stdin);
    start_thread("voice", run_voice_thread);
    for (;;) pause();
}

} // namespace wyvel::voice
