#pragma once
// The site overview's caches in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/overview/subsystem.cpp.

#include <memory>

namespace wyvel::overview {
struct OverviewState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<overview::OverviewState>& overview_of(Engine& engine);
const std::shared_ptr<overview::OverviewState>& overview_of(const Engine& engine);

} // namespace wyvel::engine
