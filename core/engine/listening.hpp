#pragma once
// The ports the daemon listens on this run, written by the start-up and the listeners and read by
// the state record.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace wyvel::engine {

struct Engine;

// The ports the daemon listens on this run, as bound.
struct Listening {
    std::uint16_t http = 0;
    std::uint16_t https = 0;
    std::uint16_t dns = 0;
    std::uint16_t share = 0;              // the sharing tunnels' way in, chosen by the system
    bool fallback = false;                // a proxy port fell back because set-up is needed
    std::optional<std::uint16_t> otlp;    // the OpenTelemetry receiver, when it listens
    std::optional<std::uint16_t> dumps;   // the dump collector, when it listens
    struct Endpoint {
        bool on = false;
        bool listening = false;
        std::optional<std::uint16_t> port;
        std::optional<std::string> error;
    } endpoint;                           // the local model endpoint
};

// A copy of the listening ports; `update_listening` changes them under their lock.
Listening listening_snapshot(const Engine& engine);
void update_listening(Engine& engine, const std::function<void(Listening&)>& change);

} // namespace wyvel::engine
