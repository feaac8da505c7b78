#include "pair/daemon_link.hpp"

#include "core/base/log.hpp"
#include "core/client/endpoint.hpp"
#include "core/client/helper_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdlib>

namespace wyvel::pair_helper {

namespace {

using Socket = client::HelperSocket;

asio::awaitable<void> read_commands(std::shared_ptr<Socket> socket, std::function<void(ToHelper)> deliver,
                                    std::function<void()> gone) {
    boost::beast::flat_buffer buffer;
    while (true) {
        buffer.clear();
        auto [ec, size] = co_await socket->async_read(buffer, asio::as_tuple(asio::use_awaitable));
        (void)size;
        if (ec) break;
        if (!socket->got_text()) continue;
        // A frame that isn't one whole command is dropped and the link stays up.
        auto command = read_to_helper(boost::beast::buffers_to_string(buffer.data()));
        if (command) deliver(std::move(*command));
        else log::warn("wyvel_pair::link", "daemon command dropped", {{"error", command.error().message()}});
    }
    gone();
}

asio::awaitable<void> write_reports(std::shared_ptr<Socket> socket, std::shared_ptr<BoundedQueue<std::string>> queue) {
    while (auto text = co_await queue->recv()) {
        socket->text(true);
        auto [ec, size] = co_await socket->async_write(asio::buffer(*text), asio::as_tuple(asio::use_awaitable));
        (void)size;
        if (ec) {
            queue->close();
            co_return;
        }
    }
    co_await socket->async_close(boost::beast::websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
}

// co_spawn keeps its result in a default-constructed slot, which a socket has not.
asio::awaitable<std::expected<std::shared_ptr<Socket>, client::ClientError>> connect(std::filesystem::path endpoint) {
    auto opened = co_await client::connect_helper_socket(endpoint, "ws://wyveld/v1/pair/helper");
    if (!opened) co_return std::unexpected(opened.error());
    co_return std::make_shared<Socket>(std::move(*opened));
}

} // namespace

void ReportSender::send(const FromHelper& message) const {
    if (queue_) queue_->try_send(write_from_helper(message));
}

void ReportSender::close() const {
    if (queue_) queue_->close();
}

std::expected<std::filesystem::path, client::ClientError> helper_endpoint() {
    if (const char* socket = std::getenv("WYVEL_SOCKET")) return std::filesystem::path(socket);
    return client::daemon_endpoint();
}

asio::awaitable<std::expected<ReportSender, client::ClientError>> open_daemon_link(
    std::function<void(ToHelper)> deliver, std::function<void()> gone, LinkLimits limits) {
    auto endpoint = helper_endpoint();
    if (!endpoint) co_return std::unexpected(endpoint.error());
    // The reader and the writer share the socket, so they run on one strand of their own.
    auto strand = asio::make_strand(unstranded(co_await asio::this_coro::executor));
    auto opened = co_await asio::co_spawn(strand, connect(*endpoint), asio::use_awaitable);
    if (!opened) co_return std::unexpected(opened.error());
    auto socket = *opened;
    socket->read_message_max(limits.message_bytes);
    auto queue = std::make_shared<BoundedQueue<std::string>>(limits.queued_reports);
    asio::co_spawn(strand, read_commands(socket, std::move(deliver), std::move(gone)), asio::detached);
    asio::co_spawn(strand, write_reports(socket, queue), asio::detached);
    co_return ReportSender(queue);
}

} // namespace wyvel::pair_helper
