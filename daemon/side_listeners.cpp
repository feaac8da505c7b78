#include "daemon/side_listeners.hpp"

#include "core/base/async/connection_gate.hpp"
#include "core/base/async/io_pool.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"
#include "core/monitor/agents/agent_files.hpp"
#include "core/monitor/collector.hpp"
#include "core/monitor/intake.hpp"
#include "core/monitor/monitor_of.hpp"
#include "core/monitor/otlp/otlp_receiver.hpp"
#include "core/monitor/agents/site_agents.hpp"
#include "daemon/proxy_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

namespace wyvel::daemon {
namespace {

namespace http = boost::beast::http;
using asio::ip::tcp;

constexpr std::string_view target = "wyveld";
constexpr std::uint32_t header_limit = 64 * 1024;
// A client that sends or reads too slowly loses its connection.
constexpr auto request_time_limit = std::chrono::seconds(30);

// The preferred port, else any free one; the second bind's error when both fail.
Result<std::pair<tcp::acceptor, std::uint16_t>> bind_with_fallback(asio::any_io_executor executor,
                                                                    std::uint16_t preferred) {
    auto acceptor = bind_loopback(executor, preferred);
    if (!acceptor) acceptor = bind_loopback(executor, 0);
    if (!acceptor) return fail(std::move(acceptor.error()));
    boost::system::error_code ec;
    auto port = acceptor->local_endpoint(ec).port();
    if (ec) return fail(system_error("couldn't read the listener's address", ec));
    return std::pair{std::move(*acceptor), port};
}

// Connections kept open between requests at most; past it each answer closes its connection.
constexpr std::size_t kept_connection_limit = 256;
// Connections open at once on one listener; more wait to be accepted.
constexpr std::size_t side_connection_cap = 2048;
// Bodies read at once on one listener: each may be 16 MiB.
constexpr std::size_t side_body_reads = 8;
constexpr auto first_accept_pause = std::chrono::milliseconds(50);
constexpr auto longest_accept_pause = std::chrono::milliseconds(1000);

// The answer as one piece of text, head and body, the bytes Beast's serializer writes: an agent
// posts for every request of its app, and the serializer cost more than the rest of the answer.
std::string answer_bytes(const http::response<http::string_body>& response) {
    const auto& body = response.body();
    std::string out;
    out.reserve(128 + body.size());
    out += "HTTP/1.1 ";
    out += std::to_string(response.result_int());
    out += ' ';
    out += response.reason();
    out += "\r\n";
    for (const auto& field : response) {
        out += field.name_string();
        out += ": ";
        out += field.value();
        out += "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}

// What a request's head showed: nothing that lets it in, nothing but a small body, or the token.
enum class Admission { refused, stranger, holder };

// How one side listener treats its clients: its routes (none: every path is 404), its room, the
// body reads it runs at once, and what a request's head must show before its body is read.
struct SideListener {
    std::shared_ptr<const api::Router> router;
    std::shared_ptr<ConnectionGate> gate = ConnectionGate::make(side_connection_cap);
    std::shared_ptr<Permits> body_reads = std::make_shared<Permits>(side_body_reads);
    std::function<Admission(const http::request_parser<http::string_body>&)> admits;
};

http::response<http::string_body> refusal(http::status status, std::string text = {}) {
    http::response<http::string_body> response;
    response.result(status);
    if (!text.empty()) {
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = std::move(text);
    }
    return response;
}

// A body framed by anything but a plain length or chunks can't be told apart from the next
// request: it is refused, and the connection closed, rather than read as two.
bool unframed(const http::request_parser<http::string_body>& parser) {
    const auto& head = parser.get();
    const auto coding = head[http::field::transfer_encoding];
    if (coding.empty()) return false;
    return !boost::beast::iequals(coding, "chunked") || head.count(http::field::content_length) > 0 ||
           head.count(http::field::transfer_encoding) > 1;
}

// Answers the connection's requests in turn, keeping it open while the client asks to (a PHP
// worker keeps one for its posts).
asio::awaitable<void> answer_connection(tcp::socket socket, std::shared_ptr<const SideListener> listener,
                                        ConnectionGate::Seat seat) {
    boost::beast::tcp_stream stream(std::move(socket));
    auto closable = seat.closable(stream.get_executor(), [&stream] { stream.close(); });
    boost::beast::flat_buffer buffer;
    const auto& gate = *listener->gate;
    bool again = true;
    while (again) {
        // Also the longest a kept connection waits for its next request; shorter near the cap, so
        // idle clients make room for working ones.
        stream.expires_after(seat.wait_limit(request_time_limit));
        http::request_parser<http::string_body> parser;
        parser.header_limit(header_limit);
        parser.body_limit(side_body_limit);
        http::response<http::string_body> response;
        again = false;
        seat.waiting();
        auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        seat.working();
        stream.expires_after(request_time_limit);
        if (ec == http::error::body_limit) {
            response = refusal(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
        } else if (ec) {
            co_return;
        } else if (unframed(parser)) {
            response = refusal(http::status::bad_request, "Send the body with a Content-Length or in chunks.");
        } else if (const auto admission = listener->admits ? listener->admits(parser) : Admission::stranger;
                   admission == Admission::refused) {
            response = refusal(http::status::unauthorized);
        } else if (!listener->router) {
            // Nothing here reads a body: it is never read, and the connection closes after the answer.
            response.result(http::status::not_found);
        } else {
            if (admission == Admission::holder) seat.proven();
            std::optional<Permits::Held> reading;
            if (!parser.is_done()) reading.emplace(co_await Permits::take(listener->body_reads));
            auto [bec, bn] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
            reading.reset();
            if (bec == http::error::body_limit) {
                response = refusal(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
            } else if (bec) {
                co_return;
            } else {
                auto request = parser.release();
                again = request.keep_alive() && gate.open() <= kept_connection_limit;
                const auto& router = listener->router;
                const auto type = request[http::field::content_type];
                auto prepared = router->prepare(request.method(), request.target(), type);
                if (auto* refused = std::get_if<api::Response>(&prepared)) {
                    response = std::move(refused->message);
                } else {
                    auto answer =
                        co_await router->dispatch(std::move(std::get<api::Prepared>(prepared)), std::move(request));
                    response = std::move(answer.message);
                }
            }
        }
        response.version(11);
        response.keep_alive(again);
        response.prepare_payload();
        const auto bytes = answer_bytes(response);
        auto [wec, written] = co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
        if (wec) co_return;
    }
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<const SideListener> listener) {
    auto pause = first_accept_pause;
    while (acceptor.is_open()) {
        auto seat = co_await ConnectionGate::enter_for(listener->gate, acceptor);
        if (!seat) co_return;
        // Connections run on the connection loops, not on the daemon's start-up strand.
        auto [ec, socket] =
            co_await acceptor.async_accept(connection_loops().next(), asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            // Out of descriptors and the like: spinning would only flood the log.
            log::warn(target, "accept failed", {{"error", ec.message()}});
            asio::steady_timer timer(acceptor.get_executor(), pause);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            pause = std::min(pause * 2, longest_accept_pause);
            continue;
        }
        pause = first_accept_pause;
        auto on = socket.get_executor();
        asio::co_spawn(on, answer_connection(std::move(socket), listener, std::move(seat)), asio::detached);
    }
}

// Bound, its port recorded and the agents written: a site process started from here on takes
// them; what it sends waits in the backlog until the listener is served.
std::optional<tcp::acceptor> bind_dump_collector(asio::any_io_executor executor, engine::Engine& engine,
                                                 std::uint16_t preferred) {
    auto bound = bind_with_fallback(executor, preferred);
    if (!bound) {
        log::warn(target, "dump collector didn't start", {{"error", bound.error().message()}});
        return std::nullopt;
    }
    auto& [acceptor, port] = *bound;
    engine::update_listening(engine, [port](engine::Listening& l) { l.dumps = port; });
    if (auto written = monitor::write_laravel_provider(engine, monitor::BootstrapMoment::start); !written) {
        log::warn(target, "dump collector didn't start", {{"error", written.error().message()}});
        return std::nullopt;
    }
    // Without them the site processes start unmonitored: their start adds no agent it can't find.
    if (auto written = monitor::write_language_agents(data_dir_of(engine)); !written)
        log::warn(target, "the language agents weren't written", {{"error", written.error().message()}});
    return std::move(acceptor);
}

std::optional<tcp::acceptor> bind_otlp_endpoint(asio::any_io_executor executor, engine::Engine& engine,
                                                std::uint16_t preferred) {
    auto bound = bind_with_fallback(executor, preferred);
    if (!bound) {
        log::warn(target, "the OpenTelemetry endpoint didn't start", {{"error", bound.error().message()}});
        return std::nullopt;
    }
    auto& [acceptor, port] = *bound;
    engine::update_listening(engine, [port](engine::Listening& l) { l.otlp = port; });
    return std::move(acceptor);
}

void serve_dump_collector(TaskGroup& group, asio::any_io_executor executor, std::shared_ptr<engine::Engine> engine,
                          tcp::acceptor acceptor) {
    const auto port = engine::listening_snapshot(*engine).dumps.value_or(0);
    auto queue = std::make_shared<monitor::IntakeQueue>(monitor::intake_capacity);
    auto listener = std::make_shared<SideListener>();
    listener->router = std::make_shared<const api::Router>(monitor::collector_router(engine, queue));
    if (auto state = monitor_of(*engine))
        listener->admits = [state](const http::request_parser<http::string_body>& parser) {
            const auto length = parser.content_length();
            const bool chunked = parser.chunked();
            const auto token = parser.get()["x-wyvel-token"];
            if (!monitor::collector_admits(*state, token, chunked ? UINT64_MAX : length.value_or(0)))
                return Admission::refused;
            return token.empty() ? Admission::stranger : Admission::holder;
        };
    monitor::start_monitor_tasks(executor, engine, std::move(queue));
    group.spawn(executor, accept_loop(std::move(acceptor), std::move(listener)));
    log::info(target, "dump collector listening", {{"port", port}});
}

void serve_otlp_endpoint(TaskGroup& group, const std::shared_ptr<engine::Engine>& engine, tcp::acceptor acceptor) {
    const auto port = engine::listening_snapshot(*engine).otlp.value_or(0);
    monitor::serve_otlp(group, std::move(acceptor), engine);
    log::info(target, "OpenTelemetry endpoint listening", {{"port", port}});
}

} // namespace

SideAcceptors bind_side_listeners(asio::any_io_executor executor, engine::Engine& engine, SidePorts ports) {
    SideAcceptors bound;
    bound.dumps = bind_dump_collector(executor, engine, ports.dumps);
    bound.otlp = bind_otlp_endpoint(executor, engine, ports.otlp);
    const auto listening = engine::listening_snapshot(engine);
    log::info(target, "collectors' ports taken",
              {{"dumps", listening.dumps.value_or(0)}, {"otlp", listening.otlp.value_or(0)}});
    return bound;
}

void serve_side_listeners(TaskGroup& group, asio::any_io_executor executor, std::shared_ptr<engine::Engine> engine,
                          SideAcceptors bound) {
    if (bound.dumps) serve_dump_collector(group, executor, engine, std::move(*bound.dumps));
    if (bound.otlp) serve_otlp_endpoint(group, engine, std::move(*bound.otlp));
}

} // namespace wyvel::daemon
