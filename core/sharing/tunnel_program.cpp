#include "core/sharing/tunnel_program.hpp"

#include "core/downloads/publishers.hpp"
#include "core/engine/engine_access.hpp"
#include "core/runtimes/installers/cloudflared.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/runtimes_of.hpp"

namespace wyvel::sharing {

asio::awaitable<std::expected<std::filesystem::path, std::string>> ensure_cloudflared(
    std::shared_ptr<engine::Engine> engine) {
    runtimes::InstallContext context;
    context.runtimes_dir = data_dir_of(*engine) / "runtimes";
    // Overlapping first shares wait for one download rather than racing to write the same file.
    KeyedLock::Guard guard;
    if (runtimes_of(*engine)) guard = co_await runtimes_of(*engine)->installs.lock("cloudflared");
    auto installed = co_await runtimes::install_cloudflared(context, data_dir_of(*engine) / "bin",
                                                            runtimes::cloudflared_release_base(context.origins));
    if (!installed) co_return std::unexpected("Couldn't install cloudflared: " + installed.error().text());
    co_return std::move(*installed);
}

supervisor::ProcessLaunch new_supervised_process(std::string key, std::filesystem::path program,
                                                 std::vector<std::string> args) {
    supervisor::ProcessLaunch launch;
    launch.name = std::move(key);
    launch.program = program.string();
    launch.args = std::move(args);
    launch.restart_on_exit = true;
    return launch;
}

} // namespace wyvel::sharing
