#pragma once
// The runtime versions a site is pinned to and the default PHP line: checked against what is
// offered, saved, installed where the runtime needs it, and the site's running processes
// restarted on the new version.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::site_processes {

// Pins (or, without a version, unpins) the site's runtime: its own PHP or Python line, or the
// line of `runtime` ("Node", "Go", "Ruby"); Node beside PHP goes to the site's Node version.
asio::awaitable<engine::EngineResult<void>> apply_site_runtimes(std::shared_ptr<engine::Engine> engine, std::string name,
                                                                std::optional<std::string> runtime,
                                                                std::optional<std::string> version);

// The line used by every site without one of its own; installed first when missing.
asio::awaitable<engine::EngineResult<void>> set_default_php(std::shared_ptr<engine::Engine> engine, std::string version);

// The default line of a kind: PHP through set_default_php, Go, Node, Ruby and Python installed
// first when missing and then saved.
asio::awaitable<engine::EngineResult<void>> set_default_runtime(std::shared_ptr<engine::Engine> engine, std::string name,
                                                                std::string version);

// The saves alone, then the site table rebuilt. Block.
engine::EngineResult<void> set_site_runtime_version(engine::Engine& engine, bool node, const std::string& name,
                                                    std::optional<std::string> version);
engine::EngineResult<void> set_default_php_setting(engine::Engine& engine, const std::string& version);
// "Node", "Python", "Ruby" and "Go" each have their own key.
engine::EngineResult<void> set_default_runtime_version(engine::Engine& engine, std::string_view name,
                                                       const std::string& version);

} // namespace wyvel::site_processes
