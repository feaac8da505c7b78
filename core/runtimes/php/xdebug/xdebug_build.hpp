#pragma once
// Xdebug built from source for a PHP line that no package provides: the installed release's
// headers from its source archive into a scratch prefix, then phpize, configure and make on
// Xdebug's source, and the module copied into the line's folder. The scratch folder never
// outlives the build.

#include "core/base/runtime.hpp"
#include "core/downloads/install_error.hpp"
#include "core/platform/child_process.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::runtimes::php {

struct XdebugBuild {
    std::filesystem::path folder;  // the line's install folder; the module lands there
    std::string version;           // the line: "8.3"
    std::string release;           // its VERSION: "8.3.14"
    std::string xdebug;            // the Xdebug release to build
    std::string php_distributions; // where php-<release>.tar.gz lies
    std::string xdebug_files;      // where xdebug-<release>.tgz lies
    std::string path;              // PATH of the build commands
    std::function<void(std::string)> progress;
    std::chrono::milliseconds step_limit{std::chrono::minutes(15)};
    std::stop_token cancel;
};

// One build command and the label its failure is told with.
struct BuildStep {
    platform::SpawnRequest command;
    std::string path;
    std::string label;
};

// Runs the step to its end; a failure is a sentence that names the step and the last five lines
// of its output.
downloads::InstallResult<void> run_build_step(BuildStep step, std::chrono::milliseconds limit, std::stop_token cancel);

// The last five lines of a failed command's output and error output, joined with line feeds.
std::string build_output_tail(std::string_view out, std::string_view err);

asio::awaitable<downloads::InstallResult<void>> build_xdebug_from_source(XdebugBuild build);

} // namespace wyvel::runtimes::php
