#pragma once
// Keeps a daemon of the app's own version answering on the user's API socket: an older one is
// asked to stop and replaced; a missing one is started from beside the app.

#include "core/base/runtime.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::app {

struct KeeperOptions {
    std::filesystem::path endpoint;
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> program;  // wyveld beside the app; nothing when absent
    std::string version;                           // the app's own
    int stop_checks = 100;
    int start_checks = 300;
    std::chrono::milliseconds check_every{100};
};

// wyveld in the folder of the running executable, when it is there.
std::optional<std::filesystem::path> daemon_exe_path();
// A file `name` in the folder of the running executable (a folder of that name doesn't count).
std::optional<std::filesystem::path> program_beside_app(std::string_view name);

// The keeper's settings for this user: the socket and data directory, or the sentence that says
// why they can't be worked out.
std::expected<KeeperOptions, std::string> keeper_options();

// Success, or one sentence for the windows.
asio::awaitable<std::expected<void, std::string>> ensure_daemon(KeeperOptions options);

} // namespace wyvel::app
