#pragma once
// GET /v1/events: one subscription to the engine's channel as an endless server-sent event body.

#include "core/api/event.hpp"
#include "core/api/router.hpp"
#include "core/base/async/broadcast.hpp"

#include <chrono>
#include <string>

namespace wyvel::api {

using EventReceiver = Broadcast<Event>::Receiver;

// How long a stream stays quiet before it sends a keep-alive comment.
inline constexpr std::chrono::milliseconds default_keep_alive{15'000};

// "event: NAME", "data: JSON" and a blank line; without the data line when the JSON can't be written.
std::string event_frame(const Event& event);

// 200 text/event-stream whose body yields a ": connected" comment, then one frame per event, a
// `state` event in place of events the receiver missed, a keep-alive after `keep_alive` without a
// frame, and ends with the channel.
Response serve_event_stream(EventReceiver receiver,
                            std::chrono::steady_clock::duration keep_alive = default_keep_alive);

} // namespace wyvel::api
