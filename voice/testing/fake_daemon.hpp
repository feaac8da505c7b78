#pragma once
// A stand-in for the daemon's side of the voice helper's websocket: it accepts one helper on a
// Unix socket, keeps every text it sends and sends what the test says.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::voice::testing {

struct FakeDaemonState;

class FakeDaemon {
public:
    explicit FakeDaemon(std::filesystem::path socket);
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    const std::filesystem::path& socket() const { return socket_; }
    // Waits for a helper to connect; false after `limit`.
    bool wait_connected(std::chrono::milliseconds limit);
    void send(const std::string& text);
    // Closes the helper's connection.
    void close();
    // The first message, after the ones already taken, that holds `part`; the ones before it are
    // taken too. Nothing after `limit`.
    std::optional<std::string> next_holding(const std::string& part, std::chrono::milliseconds limit);
    std::vector<std::string> received() const;

private:
    std::filesystem::path socket_;
    std::shared_ptr<FakeDaemonState> state_;
};

} // namespace wyvel::voice::testing
