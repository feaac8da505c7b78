#include "core/downloads/fake_http_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <atomic>

namespace wyvel::downloads::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

FakeReply ok_reply(std::string body) { return status_reply(200, std::move(body)); }

FakeReply status_reply(unsigned status, std::string body) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

FakeReply unsized_reply(std::string body) {
    FakeReply reply = ok_reply(std::move(body));
    reply.announce_length = false;
    return reply;
}

struct FakeHttpServer::State {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::uint16_t port = acceptor.local_endpoint().port();
    std::atomic<bool> stopping = false;
    std::optional<FakeTlsIdentity> tls;
    mutable std::mutex mutex;
    std::map<std::string, FakeReply> routes;
    std::vector<SeenRequest> seen;

    template <class Stream>
    void serve_one(Stream& socket) {
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        boost::system::error_code ec;
        http::read(socket, buffer, request, ec);
        if (ec) return;
        FakeReply reply = status_reply(404, "not found");
        {
            std::lock_guard lock(mutex);
            seen.push_back({std::string(request.target()), std::string(request[http::field::accept])});
            if (auto it = routes.find(std::string(request.target())); it != routes.end()) reply = it->second;
        }
        http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
        response.set(http::field::connection, "close");
        for (const auto& [name, value] : reply.headers) response.set(name, value);
        response.body() = reply.body;
        if (reply.announce_length) {
            response.prepare_payload();
        } else {
            response.chunked(true);
        }
        http::write(socket, response, ec);
    }

    void serve_tls(tcp::socket& socket) {
        asio::ssl::context context(asio::ssl::context::tls_server);
        context.use_certificate_chain(asio::buffer(tls->chain_pem));
        context.use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
        asio::ssl::stream<tcp::socket&> stream(socket, context);
        boost::system::error_code ec;
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec) return; // the client refused the certificate
        serve_one(stream);
        stream.shutdown(ec);
    }

    void run() {
        while (!stopping) {
            tcp::socket socket(io);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            if (ec || stopping) break;
            if (tls) {
                serve_tls(socket);
            } else {
                serve_one(socket);
            }
            socket.shutdown(tcp::socket::shutdown_both, ec);
        }
    }
};

FakeHttpServer::FakeHttpServer() : state_(std::make_unique<State>()) {
    thread_ = std::thread([state = state_.get()] { state->run(); });
}

FakeHttpServer::FakeHttpServer(FakeTlsIdentity tls) : state_(std::make_unique<State>()) {
    state_->tls = std::move(tls);
    thread_ = std::thread([state = state_.get()] { state->run(); });
}

FakeHttpServer::~FakeHttpServer() {
    state_->stopping = true;
    // Wakes the blocking accept.
    asio::io_context io;
    tcp::socket poke(io);
    boost::system::error_code ec;
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), state_->port), ec);
    thread_.join();
}

std::string FakeHttpServer::origin() const {
    return fmt::format("{}://127.0.0.1:{}", state_->tls ? "https" : "http", state_->port);
}

std::uint16_t FakeHttpServer::port() const { return state_->port; }

void FakeHttpServer::route(std::string target, FakeReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->routes[std::move(target)] = std::move(reply);
}

void FakeHttpServer::redirect(std::string target, std::string location, unsigned status) {
    FakeReply reply = status_reply(status);
    reply.headers.emplace_back("Location", std::move(location));
    route(std::move(target), std::move(reply));
}

std::vector<SeenRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
}

} // namespace wyvel::downloads::testing
