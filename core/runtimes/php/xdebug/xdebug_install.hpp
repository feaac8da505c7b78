#pragma once
// Turning Xdebug on or off for one PHP line. On makes sure the line and its Xdebug module are
// there (a packaged line takes the module of its package) and adds the line to the Xdebug
// section; off only takes it out. Either way the section is applied and the Xdebug servers stop.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::runtimes::php {

// "3.3.2" for PHP "8.0" and "8.1", "3.5.3" for every other line.
std::string_view xdebug_release_for_php(std::string_view version);

asio::awaitable<engine::EngineResult<void>> install_xdebug(std::shared_ptr<engine::Engine> engine, std::string version,
                                                           bool enabled);

} // namespace wyvel::runtimes::php
