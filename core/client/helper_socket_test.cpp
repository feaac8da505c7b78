#include "core/client/helper_socket.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

namespace wyvel::client {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using Protocol = asio::local::stream_protocol;

// Accepts one client: a websocket that echoes one message on /v1/pair/helper, 405 elsewhere.
asio::awaitable<void> fake_daemon(Protocol::acceptor& acceptor) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    co_await http::async_read(socket, buffer, req, asio::use_awaitable);
    if (req.target() != "/v1/pair/helper") {
        http::response<http::string_body> res(http::status::method_not_allowed, 11);
        res.prepare_payload();
        co_await http::async_write(socket, res, asio::use_awaitable);
        co_return;
    }
    beast::websocket::stream<Protocol::socket> ws(std::move(socket));
    co_await ws.async_accept(req, asio::use_awaitable);
    beast::flat_buffer message;
    co_await ws.async_read(message, asio::use_awaitable);
    co_await ws.async_write(message.data(), asio::use_awaitable);
}

TEST(HelperSocket, HandshakeRefusalAndMissingDaemon) {
    wyvel::testing::TempFolder dir;
    auto socket_path = dir / "wyveld.sock";

    Runtime rt(2);
    auto status = rt.block_on([&]() -> asio::awaitable<Status> {
        auto executor = co_await asio::this_coro::executor;
        Protocol::acceptor acceptor(executor, Protocol::endpoint(socket_path.native()));

        asio::co_spawn(executor, fake_daemon(acceptor), asio::detached);
        auto ws = co_await connect_helper_socket(socket_path, "ws://wyveld/v1/pair/helper");
        EXPECT_TRUE(ws) << ws.error().debug();
        if (ws) {
            co_await ws->async_write(asio::buffer(std::string(R"({"t":"hello"})")), asio::use_awaitable);
            beast::flat_buffer echo;
            co_await ws->async_read(echo, asio::use_awaitable);
            EXPECT_EQ(beast::buffers_to_string(echo.data()), R"({"t":"hello"})");
        }

        asio::co_spawn(executor, fake_daemon(acceptor), asio::detached);
        auto refused = co_await connect_helper_socket(socket_path, "ws://wyveld/v1/voice/elsewhere");
        EXPECT_FALSE(refused);
        if (!refused) {
            EXPECT_EQ(refused.error().kind, ClientError::Kind::transport);
        }

        auto missing = co_await connect_helper_socket(dir / "none.sock", "ws://wyveld/v1/pair/helper");
        EXPECT_FALSE(missing);
        if (!missing) {
            EXPECT_EQ(missing.error().kind, ClientError::Kind::not_running);
        }
        co_return Status{};
    });
    EXPECT_TRUE(status);
}

} // namespace
} // namespace wyvel::client
