#pragma once
// The PHP lines' state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/runtimes/php/subsystem.cpp.

#include <memory>

namespace wyvel::runtimes::php {
struct PhpState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<runtimes::php::PhpState>& php_of(Engine& engine);
const std::shared_ptr<runtimes::php::PhpState>& php_of(const Engine& engine);

} // namespace wyvel::engine
