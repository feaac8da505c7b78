#pragma once
// The terminals in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/terminals/subsystem.cpp.

#include <memory>

namespace wyvel::terminals {
struct TerminalRegistry;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<terminals::TerminalRegistry>& terminals_of(Engine& engine);
const std::shared_ptr<terminals::TerminalRegistry>& terminals_of(const Engine& engine);

} // namespace wyvel::engine
