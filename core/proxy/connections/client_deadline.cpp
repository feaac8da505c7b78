#include "core/proxy/connections/client_deadline.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include <algorithm>
#include <optional>

namespace wyvel::proxy {

using Clock = ClientDeadline::Clock;

// Kept by the loop itself, so it goes with the loop, after every connection of it.
class LoopDeadlines final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit LoopDeadlines(asio::execution_context& context) : service(context) {}

    static LoopDeadlines& of(asio::ip::tcp::socket& socket) {
        auto& context = asio::query(socket.get_executor(), asio::execution::context);
        // A loop ends its services newest first: the timers' own must be older than this one.
        if (!asio::has_service<LoopDeadlines>(context)) asio::steady_timer{socket.get_executor()};
        auto& loop = asio::use_service<LoopDeadlines>(context);
        if (!loop.timer_) loop.timer_.emplace(socket.get_executor());
        return loop;
    }

    void add(ClientDeadline& deadline) {
        deadline.next_ = first_;
        if (first_) first_->previous_ = &deadline;
        first_ = &deadline;
    }

    void remove(ClientDeadline& deadline) {
        (deadline.previous_ ? deadline.previous_->next_ : first_) = deadline.next_;
        if (deadline.next_) deadline.next_->previous_ = deadline.previous_;
        deadline.previous_ = deadline.next_ = nullptr;
    }

    // The timer only ever moves earlier here; later limits wait for the next sweep.
    void wake_by(Clock::time_point at) {
        if (at >= armed_ || !timer_) return;
        armed_ = at;
        timer_->expires_at(at);
        timer_->async_wait([this](boost::system::error_code ec) {
            if (!ec) sweep();
        });
    }

private:
    void shutdown() override { timer_.reset(); }

    void sweep() {
        armed_ = Clock::time_point::max();
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (ClientDeadline* deadline = first_; deadline; deadline = deadline->next_) {
            if (deadline->due_ <= now) {
                deadline->due_ = Clock::time_point::max();
                deadline->passed_ = true;
                // As a timed-out stream does: every operation on the socket ends, and the connection with them.
                boost::system::error_code ignored;
                deadline->socket_.close(ignored);
            } else if (deadline->due_ != Clock::time_point::max()) {
                next = std::min(next, deadline->due_ + deadline->slack_);
            }
        }
        if (next != Clock::time_point::max()) wake_by(next);
    }

    std::optional<asio::steady_timer> timer_;
    Clock::time_point armed_ = Clock::time_point::max();
    ClientDeadline* first_ = nullptr;
};

ClientDeadline::ClientDeadline(asio::ip::tcp::socket& socket) : socket_(socket), loop_(LoopDeadlines::of(socket)) {
    loop_.add(*this);
}

ClientDeadline::~ClientDeadline() { loop_.remove(*this); }

void ClientDeadline::start(std::chrono::milliseconds limit) {
    due_ = Clock::now() + limit;
    slack_ = std::clamp<Clock::duration>(limit / 8, std::chrono::milliseconds(10), std::chrono::seconds(1));
    loop_.wake_by(due_ + slack_);
}

boost::system::error_code ClientDeadline::checked(boost::system::error_code ec) const {
    if (ec && passed_) return boost::beast::error::timeout;
    return ec;
}

} // namespace wyvel::proxy
