#pragma once
// A call that stands in for a webhook provider: before it leaves, it gets the signature headers the
// provider would send, made with the webhook's current secret over the call's body.

#include "core/calls/sending/outgoing.hpp"
#include "core/engine/engine_error.hpp"

#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::calls {

// Refuses, leaving the request as it was, when the webhook is gone, has no secret or doesn't
// deliver to the site the request goes to; the error is the user's sentence.
engine::EngineResult<void> sign_call_as_webhook(const engine::Engine& engine, const std::string& webhook,
                                                OutgoingRequest& request);

} // namespace wyvel::calls
