#include "pair/app_watch.hpp"

#include "core/base/log.hpp"
#include "core/client/exchange.hpp"
#include "pair/daemon_link.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cerrno>
#include <thread>
#include <unistd.h>

namespace wyvel::pair_helper {

namespace {

void wait_for_end_of_input() {
    char buffer[64];
    while (true) {
        const auto got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        return;
    }
}

void watch(asio::any_io_executor executor, WindowProxy window, AppWatchTimes times) {
    wait_for_end_of_input();
    log::info("wyvel_pair", "Quenlo's app is gone: ending the call");
    if (auto endpoint = helper_endpoint()) {
        client::RequestLimits limits;
        limits.answer_wait = times.end_request;
        auto sent = asio::co_spawn(executor,
                                   client::send_for_text(*endpoint, client::Method::post, "/v1/pair/end",
                                                         nlohmann::json::object(), limits),
                                   asio::use_future);
        // Whatever the daemon answers, or doesn't, the helper goes.
        sent.wait_for(times.end_request);
    }
    window.post(window_command::Quit{});
    std::this_thread::sleep_for(times.forced_exit);
    ::_exit(0);
}

} // namespace

void start_app_watch(asio::any_io_executor executor, WindowProxy window, AppWatchTimes times) {
    std::thread(watch, std::move(executor), std::move(window), times).detach();
}

} // namespace wyvel::pair_helper
