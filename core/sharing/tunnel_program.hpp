#pragma once
// The tunnel program every share runs: where it lives (downloaded on first use) and the
// supervised processes built from it.

#include "core/base/runtime.hpp"
#include "core/supervisor/supervisor.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sharing {

// bin/cloudflared in the data directory, downloaded first when missing; or "Couldn't install
// cloudflared: {error}".
asio::awaitable<std::expected<std::filesystem::path, std::string>> ensure_cloudflared(
    std::shared_ptr<engine::Engine> engine);

// A tunnel process under `key`: restarted by the supervisor when it crashes.
supervisor::ProcessLaunch new_supervised_process(std::string key, std::filesystem::path program,
                                                 std::vector<std::string> args);

} // namespace wyvel::sharing
