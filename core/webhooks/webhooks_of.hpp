#pragma once
// The webhooks' state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/webhooks/subsystem.cpp.

#include <memory>

namespace wyvel::webhooks {
struct WebhooksState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<webhooks::WebhooksState>& webhooks_of(Engine& engine);
const std::shared_ptr<webhooks::WebhooksState>& webhooks_of(const Engine& engine);

} // namespace wyvel::engine
