#pragma once
// The helper's one websocket to its daemon: commands come in, reports go out.

#include "core/base/async/bounded_queue.hpp"
#include "core/base/runtime.hpp"
#include "core/client/client_error.hpp"
#include "pair/helper_messages.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace wyvel::pair_helper {

// Reports on their way to the daemon; a push never waits, and one made after the link has gone is lost.
class ReportSender {
public:
    ReportSender() = default;
    explicit ReportSender(std::shared_ptr<BoundedQueue<std::string>> queue) : queue_(std::move(queue)) {}
    void send(const FromHelper& message) const;
    // Ends the writer once what is queued has gone out.
    void close() const;

private:
    std::shared_ptr<BoundedQueue<std::string>> queue_;
};

struct LinkLimits {
    std::size_t message_bytes = 1 << 20;
    std::size_t queued_reports = 4096;
};

// `WYVEL_SOCKET` when set (even empty), else the default endpoint.
std::expected<std::filesystem::path, client::ClientError> helper_endpoint();

// Opens the link once (no retry) and starts its reader and writer on a strand of their own. Each
// readable command goes to `deliver` in frame order; `gone` runs once when the daemon's side ends.
asio::awaitable<std::expected<ReportSender, client::ClientError>> open_daemon_link(
    std::function<void(ToHelper)> deliver, std::function<void()> gone, LinkLimits limits = {});

} // namespace wyvel::pair_helper
