#pragma once
// What the command-line client runs PHP and Composer with in a folder: the PHP line of the
// folder's site (or the default line), installed first when missing, its generated settings, the
// site's variables, and the shared composer.phar.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/runtimes/runtime_views.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::runtimes::php {

using runtimes::CliPhp;

// With `composer`, composer.phar is fetched when it isn't there yet; without, it is named only
// when it already is.
asio::awaitable<engine::EngineResult<CliPhp>> install_composer_into_php(std::shared_ptr<engine::Engine> engine,
                                                                        std::string dir, bool composer);

} // namespace wyvel::runtimes::php
