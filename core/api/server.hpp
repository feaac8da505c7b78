#pragma once
// Serves the router on the daemon's Unix socket: 0600 in a private folder, peers of this user only.

#include "core/api/router.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

namespace wyvel::api {

// What one daemon's API takes at most. Raise the process's open-files limit first: each
// connection holds a descriptor.
struct ApiLimits {
    // Connections served at once. Beyond them a client still gets one answer (GET /v1/health is
    // served, anything else refused with 503) while `reserve` more are open; past those it is
    // refused without being read.
    std::size_t connections = 512;
    std::size_t reserve = 32;
    // A connection that starts no request, or doesn't finish its head or body, within this is closed.
    // Event streams are writes and keep their own keep-alives.
    std::chrono::milliseconds idle{std::chrono::seconds(60)};
};

class ApiServer : public std::enable_shared_from_this<ApiServer> {
public:
    // Binds the socket (a stale one is removed first: the caller holds the instance lock) and
    // starts listening; nothing is accepted until `serve`.
    static Result<std::shared_ptr<ApiServer>> open(asio::any_io_executor executor, std::filesystem::path socket,
                                                   std::shared_ptr<const Router> router, ApiLimits limits = {});
    ~ApiServer();

    // Accepts clients until `stop`; each connection is served by a task of its own.
    void start();
    // Stops accepting; connections already served go on until they end. Safe from any thread.
    void stop();
    // Waits until every connection has ended, or `limit` has passed.
    asio::awaitable<void> drain(std::chrono::milliseconds limit);

    const std::filesystem::path& socket_path() const;

private:
    static asio::awaitable<void> serve(std::shared_ptr<ApiServer> self);
    struct State;
    explicit ApiServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace wyvel::api
