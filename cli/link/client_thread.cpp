#include "cli/link/client_thread.hpp"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace wyvel::cli {
namespace {

int death_signal = 0;

struct Work {
    std::function<int()> body;
    int code = 0;
};

[[noreturn]] void fatal(const char* what) {
    std::string line = std::string("wyvel: fatal error: ") + what + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(101);
}

void* run_work(void* arg) {
    auto* work = static_cast<Work*>(arg);
    ::pthread_setname_np(::pthread_self(), "wyvel");
    try {
        work->code = work->body();
    } catch (const std::exception& e) {
        fatal(e.what());
    } catch (...) {
        fatal("unknown exception");
    }
    return nullptr;
}

} // namespace

int parent_death_signal() { return death_signal; }

int start_client_thread(std::function<int()> body) {
    std::set_terminate([] { fatal("terminate called"); });
    if (::prctl(PR_GET_PDEATHSIG, &death_signal) != 0) death_signal = 0;
    Work work{std::move(body)};
    pthread_attr_t attr;
    int failed = ::pthread_attr_init(&attr);
    pthread_t thread{};
    if (!failed) {
        failed = ::pthread_attr_setstacksize(&attr, client_stack_bytes);
        if (!failed) failed = ::pthread_create(&thread, &attr, run_work, &work);
        ::pthread_attr_destroy(&attr);
    }
    if (failed) {
        std::fprintf(stderr, "Couldn't start wyvel: %s\n", std::strerror(failed));
        return 1;
    }
    ::pthread_join(thread, nullptr);
    return work.code;
}

} // namespace wyvel::cli
