#pragma once
// The small Laravel application the Reverb service runs in, built by the daemon itself with the
// default PHP line and Composer in the service's install folder: created, given the Reverb
// package, a .env and an application key. A complete application is used as it is; anything less
// is thrown away and built again.

#include "core/base/runtime.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::runtimes::php {

// One command of the build.
struct SetupStep {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env; // over the daemon's own environment
    std::filesystem::path cwd;
    std::string label; // names the step in its failure: "Installing Reverb"
};

// Success when the command exits with 0; otherwise "{label} failed: {last non-blank line of its
// error output}", or "{label}: {cause}" when it can't be run.
asio::awaitable<std::expected<void, std::string>> run_setup_step(SetupStep step, std::chrono::milliseconds limit);

// What the preparation needs besides the engine's PHP: where Composer comes from and how its
// progress shows.
struct ReverbAppRequest {
    std::string version;              // the service's version: the package constraint "^{version}"
    std::filesystem::path app;        // the service's install folder
    std::string composer_origin;
    std::function<void(std::string)> progress;
    std::chrono::milliseconds step_limit{std::chrono::minutes(15)};
};

// The application's artisan script, building the application first when it isn't complete; a
// failure is the sentence the service's start shows.
asio::awaitable<std::expected<std::filesystem::path, std::string>> install_composer_and_app(
    std::shared_ptr<engine::Engine> engine, ReverbAppRequest request);

// The Board's preparation of a PHP service: the app of its install folder and the default line's
// PHP that runs it, progress shown under the service's id.
void wire_php_services(engine::Engine& engine);

} // namespace wyvel::runtimes::php
