#include "voice/testing/fake_daemon.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace wyvel::voice::testing {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using Socket = asio::local::stream_protocol::socket;

struct FakeDaemonState {
    asio::io_context io;
    asio::local::stream_protocol::acceptor acceptor{io};
    std::optional<websocket::stream<Socket>> ws;
    std::deque<std::string> to_send;
    bool writing = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> received;
    std::size_t taken = 0;
    bool connected = false;
    std::thread thread;

    asio::awaitable<void> serve() {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        ws.emplace(std::move(socket));
        co_await ws->async_accept(asio::use_awaitable);
        {
            std::lock_guard lock(mutex);
            connected = true;
            changed.notify_all();
        }
        flush();
        boost::beast::flat_buffer buffer;
        for (;;) {
            buffer.clear();
            co_await ws->async_read(buffer, asio::use_awaitable);
            std::lock_guard lock(mutex);
            received.push_back(boost::beast::buffers_to_string(buffer.data()));
            changed.notify_all();
        }
    }

    void flush() {
        if (writing || to_send.empty() || !ws) return;
        writing = true;
        asio::co_spawn(io, [this]() -> asio::awaitable<void> {
            while (!to_send.empty()) {
                std::string text = std::move(to_send.front());
                to_send.pop_front();
                ws->text(true);
                co_await ws->async_write(asio::buffer(text), asio::use_awaitable);
            }
            writing = false;
        }, asio::detached);
    }
};

FakeDaemon::FakeDaemon(std::filesystem::path socket) : socket_(std::move(socket)), state_(std::make_shared<FakeDaemonState>()) {
    std::filesystem::remove(socket_);
    state_->acceptor.open();
    state_->acceptor.bind(socket_.string());
    state_->acceptor.listen();
    asio::co_spawn(state_->io, state_->serve(), asio::detached);
    state_->thread = std::thread([s = state_] { s->io.run(); });
}

FakeDaemon::~FakeDaemon() {
    state_->io.stop();
    state_->thread.join();
}

bool FakeDaemon::wait_connected(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->connected; });
}

void FakeDaemon::send(const std::string& text) {
    asio::post(state_->io, [s = state_, text] {
        s->to_send.push_back(text);
        s->flush();
    });
}

void FakeDaemon::close() {
    asio::post(state_->io, [s = state_] {
        if (!s->ws) return;
        boost::system::error_code ignored;
        s->ws->next_layer().close(ignored);
    });
}

std::optional<std::string> FakeDaemon::next_holding(const std::string& part, std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    std::optional<std::string> found;
    state_->changed.wait_for(lock, limit, [&] {
        while (state_->taken < state_->received.size()) {
            const auto& message = state_->received[state_->taken++];
            if (message.find(part) != std::string::npos) {
                found = message;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<std::string> FakeDaemon::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

} // namespace wyvel::voice::testing
