#include "daemon/run_daemon.hpp"

#include "core/base/log.hpp"

#include <cstdio>
#include <memory>

namespace wyvel::daemon {

asio::awaitable<Status> run_daemon() {
    log::init("info");
    log::info("wyveld", "wyveld starting");
    co_return Status{};
}

int daemon_main() {
    std::unique_ptr<Runtime> runtime;
    try {
        runtime = std::make_unique<Runtime>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        return 101;
    }
    Status result = runtime->block_on(run_daemon);
    runtime->stop();
    if (result) return 0;
    std::fprintf(stderr, "Error: %s\n", result.error().detailed().c_str());
    return 1;
}

} // namespace wyvel::daemon
