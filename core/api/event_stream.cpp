#include "core/api/event_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <utility>

namespace wyvel::api {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view keep_alive_frame = ":\n\n";
// Sent first, once the receiver is subscribed: a client that has read it misses no later event.
constexpr std::string_view connected_frame = ": connected\n\n";

struct StreamState {
    StreamState(EventReceiver r, Clock::duration period)
        : receiver(std::move(r)), keep_alive(period), deadline(Clock::now() + period) {}

    EventReceiver receiver;
    Clock::duration keep_alive;
    Clock::time_point deadline; // of the next keep-alive; moved on by every frame
    bool greeted = false;
};

std::string sent(StreamState& state, std::string frame) {
    state.deadline = Clock::now() + state.keep_alive;
    return frame;
}

asio::awaitable<std::optional<std::string>> next_frame(std::shared_ptr<StreamState> state) {
    if (!state->greeted) {
        state->greeted = true;
        co_return sent(*state, std::string(connected_frame));
    }
    auto executor = co_await asio::this_coro::executor;
    while (true) {
        Received<Event> got = state->receiver.try_recv();
        if (got.kind == RecvKind::empty) {
            asio::steady_timer timer(executor, state->deadline);
            auto [order, failure, received, timer_ec] =
                co_await asio::experimental::make_parallel_group(
                    asio::co_spawn(executor, state->receiver.recv(), asio::deferred), timer.async_wait(asio::deferred))
                    .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
            // The receive may have taken a value just as the timer won: it must not be dropped.
            if (!failure) {
                got = std::move(received);
            } else if (order[0] == 0) {
                std::rethrow_exception(failure);
            } else if (timer_ec) {
                throw boost::system::system_error(timer_ec);
            } else {
                co_return sent(*state, std::string(keep_alive_frame));
            }
        }
        switch (got.kind) {
        case RecvKind::value: co_return sent(*state, event_frame(*got.value));
        // The client must read the state again anyway, so the missed events need no count.
        case RecvKind::lagged: co_return sent(*state, event_frame(StateEvent{}));
        case RecvKind::closed: co_return std::nullopt;
        case RecvKind::empty: break;
        }
    }
}

} // namespace

std::string event_frame(const Event& event) {
    std::string frame = "event: ";
    frame += event_name(event);
    frame += '\n';
    if (auto json = write_event(event)) {
        frame += "data: ";
        frame += *json;
        frame += '\n';
    }
    frame += '\n';
    return frame;
}

Response serve_event_stream(EventReceiver receiver, std::chrono::steady_clock::duration keep_alive) {
    Response response;
    response.message.result(http::status::ok);
    response.message.version(11);
    response.message.set(http::field::content_type, "text/event-stream");
    response.message.set(http::field::cache_control, "no-cache");
    auto state = std::make_shared<StreamState>(std::move(receiver), keep_alive);
    response.stream = [state] { return next_frame(state); };
    return response;
}

} // namespace wyvel::api
