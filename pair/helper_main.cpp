#include "pair/helper_main.hpp"

#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/platform/x11/x_errors.hpp"
#include "pair/app_watch.hpp"
#include "pair/call_loop.hpp"
#include "pair/device_list.hpp"
#include "pair/windows/window_thread.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace wyvel::pair_helper {
namespace {

asio::awaitable<void> run_call_task(WindowProxy window) {
    auto ended = co_await run_pair_call(window);
    if (!ended) log::error("wyvel_pair", "the call stopped", {{"error", ended.error().text()}});
    window.post(window_command::Quit{});
}

int run_helper() {
    log::init("wyvel_pair=info,warn", log::Output::standard_error);
    // Windows vanish between two calls of the survey; their errors are expected.
    platform::keep_running_on_x_errors("wyvel_pair::window", log::Level::debug);
    auto window = make_window_thread();
    Runtime runtime(4);
    if (std::getenv("WYVEL_PAIR_APP_PIPE")) start_app_watch(runtime.executor(), window.proxy);
    asio::co_spawn(asio::make_strand(runtime.executor()), run_call_task(window.proxy), asio::detached);
    run_window_thread(window);
    // The call has ended (or the app is gone): nothing left is worth an orderly unwinding.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

} // namespace

int pair_helper_main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "permissions") {
        // Linux asks the user for nothing before capturing the screen, camera or microphone.
        std::puts(R"({"accessibility":null,"camera":"notNeeded","microphone":"notNeeded"})");
        return 0;
    }
    if (mode == "devices") {
        auto line = write_devices(devices_report(read_devices()));
        std::puts(line.c_str());
        return 0;
    }
    return run_helper();
}

} // namespace wyvel::pair_helper
