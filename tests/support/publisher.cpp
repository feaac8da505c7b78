/*
 * Serves canned replies over HTTP or HTTPS from background threads on a loopback port the kernel
 * picks. One thread accepts, and each connection gets its own thread, which reads a single
 * request, logs it, looks up the route and sends the reply before closing. The routes, the log and
 * the list of connection threads share one mutex, so a test can add routes and read the log while
 * requests are running. The threads hold the State by shared_ptr, and the destructor stops and
 * joins them all.
 */
#include "tests/support/publisher.hpp"

#include "core/ca/local_ca.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <boost/beast/core/stream_traits.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace wyvel::testing {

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

// A file that can't be opened gives an empty string, not an error.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TestCa make_test_ca(const std::filesystem::path& dir) {
    auto ca = ca::create_ca(dir / "ca", dir / "certs", "localhost");
    if (!ca) throw std::runtime_error("the test authority couldn't be made");
    auto issued = ca::issue_site_certificate(**ca, "localhost");
    if (!issued) throw std::runtime_error("the test authority couldn't issue a certificate");
    TestCa out;
    out.bundle = dir / "test-ca.pem";
    // The temporary stream is closed at the end of this statement, so the bundle is written out
    // before its path is handed to a client.
    std::ofstream(out.bundle) << (*ca)->ca_pem;
    out.identity = {issued->chain_pem, issued->key_pem};
    return out;
}

namespace {

// The answer to send once ranges are judged: status, extra headers and the body bytes.
struct Plan {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    // A view into the reply's own body, so the FakeReply must outlive the plan; serve_one keeps
    // its copy in a local for as long as it sends.
    std::string_view body;
};

// Ranges are judged only for a 200 reply with an entity tag, and only in the open-ended form
// "bytes=N-". A request such as "bytes=0-99" gets the whole body with the reply's own status.
Plan plan_for(const FakeReply& reply, const http::request<http::string_body>& request) {
    Plan plan{reply.status, reply.headers, reply.body};
    if (!reply.etag) return plan;
    plan.headers.emplace_back("ETag", *reply.etag);
    const std::string range(request[http::field::range]);
    const std::string if_range(request[http::field::if_range]);
    if (reply.status != 200 || !range.starts_with("bytes=") || !range.ends_with("-")) return plan;
    // The client's partial copy belongs to another version, so it gets the whole body and must
    // start again.
    if (!if_range.empty() && if_range != *reply.etag) return plan;
    // The 7 is the six characters of "bytes=" plus the final dash: "bytes=400-" has 10 characters,
    // so 3 are taken, "400".
    const auto from = std::stoull(range.substr(6, range.size() - 7));
    const auto size = reply.body.size();
    // An offset equal to the size is refused too, as no byte is left to send: a client that
    // already has all of the file gets 416 with the full size.
    if (from >= size) {
        plan.status = 416;
        plan.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        plan.body = {};
        return plan;
    }
    // With 1000 bytes and an offset of 400, the header says "bytes 400-999/1000" and 600 bytes
    // follow.
    plan.status = 206;
    plan.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", from, size - 1, size));
    plan.body = std::string_view(reply.body).substr(from);
    return plan;
}

} // namespace

struct Publisher::State {
    asio::io_context io;
    // The members are initialised in this order: the acceptor needs io, and port reads the number
    // the kernel chose for port 0. The acceptor already listens once it is constructed, so clients
    // can connect before the accept thread runs.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::uint16_t port = acceptor.local_endpoint().port();
    std::atomic<bool> stopping = false;
    // Set before start() and left unchanged afterwards, which is why the connection threads read
    // it without the mutex.
    std::optional<FakeTlsIdentity> tls;
    mutable std::mutex mutex;
    std::map<std::string, FakeReply> routes;
    std::vector<SeenRequest> seen;
    std::vector<std::thread> connections;
    std::thread acceptor_thread;

    // Works on a plain socket and on a TLS stream alike. It answers one request and returns, so
    // the replies say "Connection: close".
    template <class Stream>
    void serve_one(Stream& stream) {
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        boost::system::error_code ec;
        http::read(stream, buffer, request, ec);
        if (ec) return;
        FakeReply reply = status_reply(404, "not found");
        {
            // The lock covers only the logging and the copying of the reply, so a slow body
            // doesn't block other connections or the test. Logging comes before sending: a client
            // that has its answer can count on its request being in requests().
            std::lock_guard lock(mutex);
            seen.push_back({std::string(request.method_string()), std::string(request.target()),
                            std::string(request[http::field::user_agent]), std::string(request[http::field::accept]),
                            std::string(request[http::field::range]), std::string(request[http::field::if_range]),
                            std::string(request[http::field::authorization]), request.body()});
            const std::string target(request.target());
            // The key with the method is tried first, so "PUT /x" wins over "/x" for a PUT, while
            // other methods fall through to the plain route.
            if (auto it = routes.find(std::string(request.method_string()) + " " + target); it != routes.end())
                reply = it->second;
            else if (auto plain = routes.find(target); plain != routes.end())
                reply = plain->second;
        }
        const bool head = request.method() == http::verb::head;
        // A chunked reply is sent in one go from the route's status, headers and body; etag,
        // cut_at, hold_at, pause and piece have no effect on it.
        if (!reply.announce_length) {
            http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
            response.set(http::field::connection, "close");
            for (const auto& [name, value] : reply.headers) response.set(name, value);
            if (!head) response.body() = reply.body;
            response.chunked(true);
            http::write(stream, response, ec);
            return;
        }
        const Plan plan = plan_for(reply, request);
        http::response<http::empty_body> response{static_cast<http::status>(plan.status), 11};
        response.set(http::field::connection, "close");
        for (const auto& [name, value] : plan.headers) response.set(name, value);
        // Announces the planned body before any cut or hold, so the client can tell that bytes are
        // missing: 1000 bytes with cut_at 400 announce 1000 and deliver 400. A HEAD request gets
        // the same length without the body.
        response.content_length(plan.body.size());
        // Only the header goes through the serializer; the body is written by hand below so that
        // it can be paced and stopped early.
        http::response_serializer<http::empty_body> header(response);
        http::write_header(stream, header, ec);
        if (ec || head) return;
        std::string_view body = plan.body;
        // The limits are clamped to the body's size, so one beyond the end sends everything. When
        // both are set, the smaller one counts.
        if (reply.cut_at) body = body.substr(0, std::min(body.size(), *reply.cut_at));
        if (reply.hold_at) body = body.substr(0, std::min(body.size(), *reply.hold_at));
        // The flag is checked before each piece, so destroying the Publisher doesn't have to wait
        // for the rest of a slow body.
        while (!body.empty() && !stopping) {
            if (reply.pause.count() > 0) std::this_thread::sleep_for(reply.pause);
            // A piece size of 0 is raised to 1, as an empty piece would never shorten the body and
            // the loop wouldn't end.
            const auto piece = body.substr(0, std::max<std::size_t>(1, reply.piece));
            asio::write(stream, asio::buffer(piece.data(), piece.size()), ec);
            if (ec) return;
            body.remove_prefix(piece.size());
        }
        // The lowest layer is the TCP socket even under TLS, so the wait watches the connection
        // itself.
        if (reply.hold_at) wait_for_close(boost::beast::get_lowest_layer(stream).native_handle());
    }

    // Polls in slices of 100 ms so that it notices stopping soon. It asks only for POLLRDHUP, so
    // further bytes from the client don't end the wait, but its closing does.
    void wait_for_close(int fd) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!stopping && std::chrono::steady_clock::now() < until) {
            pollfd wait{fd, POLLRDHUP, 0};
            if (::poll(&wait, 1, 100) != 0) return; // closed, or the socket failed
        }
    }

    void serve(tcp::socket socket) {
        // A client that connects and never asks doesn't hold the server up for good.
        timeval limit{10, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        boost::system::error_code ec;
        if (tls) {
            asio::ssl::context context(asio::ssl::context::tls_server);
            context.use_certificate_chain(asio::buffer(tls->chain_pem));
            context.use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
            // The stream only borrows the socket, which leaves it usable for the shutdown at the
            // end.
            asio::ssl::stream<tcp::socket&> stream(socket, context);
            stream.handshake(asio::ssl::stream_base::server, ec);
            // Nothing has been read as HTTP yet, so a refused connection leaves no entry in
            // requests().
            if (ec) return; // the client refused the certificate
            serve_one(stream);
            stream.shutdown(ec);
        } else {
            serve_one(socket);
        }
        socket.shutdown(tcp::socket::shutdown_both, ec);
    }

    void run(const std::shared_ptr<State>& self) {
        while (!stopping) {
            tcp::socket socket(io);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            // The destructor sets stopping before it connects, so its wake-up connection ends the
            // loop here and gets no thread.
            if (ec || stopping) break;
            std::lock_guard lock(mutex);
            connections.emplace_back([self, socket = std::move(socket)]() mutable { self->serve(std::move(socket)); });
        }
    }

    void start(const std::shared_ptr<State>& self) {
        acceptor_thread = std::thread([self] { self->run(self); });
    }
};

// The thread starts only once the shared_ptr exists, because it and each connection thread keep a
// copy.
Publisher::Publisher() : state_(std::make_shared<State>()) { state_->start(state_); }

Publisher::Publisher(FakeTlsIdentity tls) : state_(std::make_shared<State>()) {
    state_->tls = std::move(tls);
    state_->start(state_);
}

Publisher::~Publisher() {
    state_->stopping = true;
    // Wakes the blocking accept.
    asio::io_context io;
    tcp::socket poke(io);
    boost::system::error_code ec;
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), state_->port), ec);
    // The accept thread is joined first, so no connection can be added to the list after it is
    // taken.
    state_->acceptor_thread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(state_->mutex);
        // The list is taken out under the lock and joined without it: a connection thread may
        // still need the mutex to log its request, and joining while holding it would deadlock.
        connections.swap(state_->connections);
    }
    for (auto& connection : connections) connection.join();
}

std::string Publisher::origin() const {
    // The name has to match the certificate, which make_test_ca issues for "localhost".
    if (state_->tls) return fmt::format("https://localhost:{}", state_->port);
    return fmt::format("http://127.0.0.1:{}", state_->port);
}

std::uint16_t Publisher::port() const { return state_->port; }

// Replaces an earlier route of the same key. A request already being answered keeps the copy it
// took.
void Publisher::route(std::string target, FakeReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->routes[std::move(target)] = std::move(reply);
}

void Publisher::route(const std::string& method, const std::string& target, FakeReply reply) {
    route(method + " " + target, std::move(reply));
}

void Publisher::redirect(std::string target, std::string location, unsigned status) {
    FakeReply reply = status_reply(status);
    reply.headers.emplace_back("Location", std::move(location));
    route(std::move(target), std::move(reply));
}

std::vector<SeenRequest> Publisher::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
}

// Compares the whole target, query included: "/a?x=1" isn't found under "/a". It works on the copy
// from requests(), so moving entries out leaves the log intact.
std::vector<SeenRequest> Publisher::requests_for(const std::string& target) const {
    std::vector<SeenRequest> out;
    for (auto& seen : requests())
        if (seen.target == target) out.push_back(std::move(seen));
    return out;
}

void Publisher::forget_requests() {
    std::lock_guard lock(state_->mutex);
    state_->seen.clear();
}

} // namespace wyvel::testing
