/*
 * Builds the refused form of the client error and turns each kind into a sentence for people or a
 * one-line form for logs.
 */
#include "core/client/client_error.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::client {

ClientError ClientError::refused(std::string message, nlohmann::json body) {
    // The body is shared and const, so copies of the error point to one JSON value that none of
    // them can change.
    return {Kind::refused, std::move(message), std::make_shared<const nlohmann::json>(std::move(body))};
}

std::string ClientError::text() const {
    switch (kind) {
    case Kind::not_running: return "Quenlo isn't running. Open the Quenlo app, or run `wyveld`.";
    case Kind::api:
    case Kind::refused: return message;
    case Kind::transport: return "couldn't talk to Quenlo: " + message;
    }
    return message;
}

std::string ClientError::debug() const {
    // Dumping as a JSON string escapes quotes and line breaks, which keeps the output on one line.
    auto quoted = [](const std::string& s) { return nlohmann::json(s).dump(); };
    switch (kind) {
    case Kind::not_running: return "NotRunning";
    case Kind::api: return "Api(" + quoted(message) + ")";
    case Kind::refused:
        return "Refused { message: " + quoted(message) + ", body: " + (body ? body->dump() : "null") + " }";
    case Kind::transport: return "Transport(" + quoted(message) + ")";
    }
    return {};
}

} // namespace wyvel::client
