#pragma once
// Following the daemon's live events: GET /v1/events, read as the events arrive.

#include "core/api/event.hpp"
#include "core/base/runtime.hpp"
#include "core/client/client_error.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

namespace wyvel::client {

struct EventReaderState;

// One open event stream. Copies share it (use it from one coroutine at a time); the connection
// closes with the last copy.
struct EventReader {
    std::shared_ptr<EventReaderState> state;
};

// Opens GET /v1/events and reads the answer's head. `NotRunning` when no daemon answers,
// `Transport` when the exchange breaks, and an answer outside 2xx is the error of its body, as
// for any other request.
asio::awaitable<std::expected<EventReader, ClientError>> event_stream(std::filesystem::path endpoint);

// The next event, or nothing once the stream has ended: the body ended, the connection broke, or
// the reader is empty. Each `data:` line of a block is one event; lines that don't read as an
// event are skipped, and so is a block too long to hold.
asio::awaitable<std::optional<api::Event>> next_server_event(EventReader reader);

} // namespace wyvel::client
