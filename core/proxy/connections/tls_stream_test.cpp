#include "core/proxy/connections/tls_stream.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/ca/tls_settings.hpp"
#include "core/proxy/connections/write_at_once.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <optional>
#include <random>
#include <thread>

#include <sys/socket.h>

namespace wyvel::proxy {
namespace {

using asio::as_tuple;
using asio::use_awaitable;
using asio::ip::tcp;

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

// A connected pair on loopback: the server's end in a TlsStream on the test's loop, the client's
// a blocking OpenSSL connection on a thread of its own.
struct Pair {
    Pair(asio::io_context& io, SSL_CTX* server_context) : client_context(SSL_CTX_new(TLS_client_method())) {
        tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        client_socket.emplace(io);
        client_socket->connect(acceptor.local_endpoint());
        tcp::socket server_socket = acceptor.accept();
        // Small socket buffers, so that writes meet a socket that takes only part of them.
        server_socket.set_option(asio::socket_base::send_buffer_size(8192));
        client_socket->set_option(asio::socket_base::receive_buffer_size(8192));
        server.emplace(boost::beast::tcp_stream(std::move(server_socket)), server_context);
        client = SSL_new(client_context);
        SSL_set_fd(client, client_socket->native_handle());
        SSL_set_tlsext_host_name(client, "shop.test");
    }
    ~Pair() {
        SSL_free(client);
        SSL_CTX_free(client_context);
    }

    SSL_CTX* client_context;
    SSL* client = nullptr;
    std::optional<tcp::socket> client_socket;
    std::optional<TlsStream> server;
};

bool write_all(SSL* ssl, std::string_view bytes) {
    std::size_t written = 0;
    return SSL_write_ex(ssl, bytes.data(), bytes.size(), &written) == 1 && written == bytes.size();
}

class TlsStreamTest : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        auto ca = ca::create_ca(dir / "ca", dir / "certs", "test");
        ASSERT_TRUE(ca) << ca.error().text();
        auto built = ca::tls_server_settings(*ca);
        ASSERT_TRUE(built) << built.error().message();
        settings = *built;
    }

    // Runs `server` on the loop and `client` on its thread until both end.
    template <class Server, class Client>
    void run(Pair& pair, Server server, Client client) {
        std::thread other([&] { client(pair.client); });
        asio::co_spawn(io, server(*pair.server), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
        io.run();
        io.restart();
        other.join();
    }

    asio::io_context io;
    std::shared_ptr<const ca::TlsSettings> settings;
};

TEST_F(TlsStreamTest, LargeBodiesArriveWholeBothWaysThroughASocketThatTakesLittle) {
    Pair pair(io, settings->context());
    const std::string upload = random_bytes(1'000'000, 1);
    // Pieces smaller than a record, larger than one write takes, and one past the socket's buffer.
    const std::array<std::string, 5> answer = {"HTTP/1.1 200 OK\r\n\r\n", random_bytes(1, 2), random_bytes(100, 3),
                                               random_bytes(40'000, 4), random_bytes(300'000, 5)};
    std::string expected;
    for (const auto& piece : answer) expected += piece;

    std::string received, answered;
    bool waited_for_the_socket = false;
    run(
        pair,
        [&](TlsStream& s) -> asio::awaitable<void> {
            const auto failed = co_await s.handshake();
            EXPECT_FALSE(failed) << failed.message();
            std::array<char, 16 * 1024> piece;
            while (received.size() < upload.size()) {
                boost::system::error_code ec;
                std::size_t n = s.read_now(asio::buffer(piece), ec);
                if (ec == asio::error::would_block) std::tie(ec, n) = co_await s.async_read_some(asio::buffer(piece), as_tuple(use_awaitable));
                if (ec) {
                    ADD_FAILURE() << ec.message();
                    co_return;
                }
                received.append(piece.data(), n);
            }
            std::vector<asio::const_buffer> buffers;
            for (const auto& p : answer) buffers.push_back(asio::buffer(p));
            boost::system::error_code ec;
            auto rest = write_at_once(s, buffers, ec);
            EXPECT_FALSE(ec) << ec.message();
            waited_for_the_socket = asio::buffer_size(rest) > 0 || sending(s);
            auto [failed_write, n] = co_await asio::async_write(s, rest, as_tuple(use_awaitable));
            EXPECT_FALSE(failed_write) << failed_write.message();
        },
        [&](SSL* c) {
            ASSERT_EQ(SSL_connect(c), 1);
            // Writes of odd sizes, so records and reads never line up.
            for (std::size_t at = 0, size = 1; at < upload.size(); at += size, size = size * 7 % 30'011 + 1) {
                size = std::min(size, upload.size() - at);
                ASSERT_TRUE(write_all(c, std::string_view(upload).substr(at, size)));
            }
            std::array<char, 4096> piece;
            std::size_t n = 0;
            while (answered.size() < expected.size() && SSL_read_ex(c, piece.data(), piece.size(), &n) == 1)
                answered.append(piece.data(), n);
        });
    EXPECT_TRUE(received == upload) << received.size() << " of " << upload.size() << " bytes";
    EXPECT_TRUE(answered == expected);
    EXPECT_TRUE(waited_for_the_socket);
}

TEST_F(TlsStreamTest, HowTheClientEndsIsWhatTheNextReadReports) {
    struct Case {
        const char* name;
        bool close_notify;
        boost::system::error_code expected;
    };
    const Case cases[] = {
        {"close_notify", true, asio::error::eof},
        {"dropped", false, asio::ssl::error::stream_truncated},
    };
    for (const auto& c : cases) {
        Pair pair(io, settings->context());
        boost::system::error_code ended;
        std::string got;
        run(
            pair,
            [&](TlsStream& s) -> asio::awaitable<void> {
                co_await s.handshake();
                std::array<char, 64> piece;
                for (;;) {
                    auto [ec, n] = co_await s.async_read_some(asio::buffer(piece), as_tuple(use_awaitable));
                    got.append(piece.data(), n);
                    if (ec) {
                        ended = ec;
                        co_return;
                    }
                }
            },
            [&](SSL* client) {
                ASSERT_EQ(SSL_connect(client), 1);
                ASSERT_TRUE(write_all(client, "last words"));
                if (c.close_notify) SSL_shutdown(client);  // sent; the server's own isn't waited for
                ::shutdown(SSL_get_fd(client), SHUT_WR);
            });
        EXPECT_EQ(got, "last words") << c.name;
        EXPECT_EQ(ended, c.expected) << c.name << ": " << ended.message();
    }
}

TEST_F(TlsStreamTest, AClientWithoutAServerNameIsRefusedWithAnAlert) {
    Pair pair(io, settings->context());
    SSL_set_tlsext_host_name(pair.client, nullptr);
    boost::system::error_code server_saw;
    unsigned long client_saw = 0;
    run(
        pair, [&](TlsStream& s) -> asio::awaitable<void> { server_saw = co_await s.handshake(); },
        [&](SSL* c) {
            EXPECT_NE(SSL_connect(c), 1);
            client_saw = ERR_peek_last_error();
        });
    EXPECT_TRUE(server_saw);
    // An alert, not the connection's end: the client hears why.
    EXPECT_EQ(ERR_GET_REASON(client_saw), SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE) << ERR_reason_error_string(client_saw);
}

} // namespace
} // namespace wyvel::proxy
