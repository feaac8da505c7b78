#include "daemon/side_listeners.hpp"

#include "core/base/io_pool.hpp"
#include "core/base/log.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/operations.hpp"
#include "core/monitor/agents/agent_files.hpp"
#include "core/monitor/collector.hpp"
#include "core/monitor/intake.hpp"
#include "core/monitor/otlp_receiver.hpp"
#include "core/monitor/site_agents.hpp"
#include "daemon/proxy_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <atomic>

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

// Answers the connection's requests in turn, keeping it open while the client asks to (a PHP
// worker keeps one for its posts); without a router every path is 404 (a listener whose routes
// come with a later subsystem).
asio::awaitable<void> answer_connection(tcp::socket socket, std::shared_ptr<const api::Router> router,
                                        std::shared_ptr<std::atomic<std::size_t>> open) {
    ++*open;
    struct Leave {
        std::atomic<std::size_t>& open;
        ~Leave() { --open; }
    } leave{*open};
    boost::beast::tcp_stream stream(std::move(socket));
    boost::beast::flat_buffer buffer;
    bool again = true;
    while (again) {
        // Also the longest a kept connection waits for its next request.
        stream.expires_after(request_time_limit);
        http::request_parser<http::string_body> parser;
        parser.header_limit(header_limit);
        parser.body_limit(side_body_limit);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        http::response<http::string_body> response;
        again = false;
        if (ec == http::error::body_limit) {
            response.result(http::status::payload_too_large);
            response.set(http::field::content_type, "text/plain; charset=utf-8");
            response.body() = "Failed to buffer the request body: length limit exceeded";
        } else if (ec) {
            co_return;
        } else {
            auto request = parser.release();
            again = request.keep_alive() && open->load() <= kept_connection_limit;
            if (!router) {
                response.result(http::status::not_found);
            } else {
                const auto type = request[http::field::content_type];
                auto prepared = router->prepare(request.method(), request.target(), type);
                if (auto* refusal = std::get_if<api::Response>(&prepared)) {
                    response = std::move(refusal->message);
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

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<const api::Router> router = nullptr) {
    auto open = std::make_shared<std::atomic<std::size_t>>(0);
    while (acceptor.is_open()) {
        // Connections run on the connection loops, not on the daemon's start-up strand.
        auto [ec, socket] =
            co_await acceptor.async_accept(connection_loops().next(), asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) continue;
        auto on = socket.get_executor();
        asio::co_spawn(on, answer_connection(std::move(socket), router, open), asio::detached);
    }
}

void start_dump_collector(TaskGroup& group, asio::any_io_executor executor, std::shared_ptr<engine::Engine> engine,
                          std::uint16_t preferred) {
    auto bound = bind_with_fallback(executor, preferred);
    if (!bound) {
        log::warn(target, "dump collector didn't start", {{"error", bound.error().message()}});
        return;
    }
    auto& [acceptor, port] = *bound;
    engine::update_listening(*engine, [port](engine::Listening& l) { l.dumps = port; });
    if (auto written = monitor::write_laravel_provider(*engine); !written) {
        log::warn(target, "dump collector didn't start", {{"error", written.error().message()}});
        return;
    }
    // Without them the site processes start unmonitored: their start adds no agent it can't find.
    if (auto written = monitor::write_language_agents(engine->data_dir); !written)
        log::warn(target, "the language agents weren't written", {{"error", written.error().message()}});
    auto queue = std::make_shared<monitor::IntakeQueue>(monitor::intake_capacity);
    auto router = std::make_shared<const api::Router>(monitor::collector_router(engine, queue));
    monitor::start_monitor_tasks(executor, engine, std::move(queue));
    group.spawn(executor, accept_loop(std::move(acceptor), std::move(router)));
    log::info(target, "dump collector listening", {{"port", port}});
}

void start_otlp_endpoint(TaskGroup& group, asio::any_io_executor executor, const std::shared_ptr<engine::Engine>& engine,
                         std::uint16_t preferred) {
    auto bound = bind_with_fallback(executor, preferred);
    if (!bound) {
        log::warn(target, "the OpenTelemetry endpoint didn't start", {{"error", bound.error().message()}});
        return;
    }
    auto& [acceptor, port] = *bound;
    engine::update_listening(*engine, [port](engine::Listening& l) { l.otlp = port; });
    monitor::serve_otlp(group, std::move(acceptor), engine);
    log::info(target, "OpenTelemetry endpoint listening", {{"port", port}});
}

void start_model_endpoint(TaskGroup& group, asio::any_io_executor executor, engine::Engine& engine, std::uint16_t port) {
    using View = engine::Listening::Endpoint;
    const bool on = engine::config_snapshot(engine).ai.endpoint;
    engine::update_listening(engine, [on](engine::Listening& l) {
        l.endpoint = View{};
        l.endpoint.on = on;
    });
    if (!on) {
        engine::emit_state_changed(engine);
        return;
    }
    // The endpoint's key and its routes come with the local models subsystem.
    auto acceptor = bind_loopback(executor, port);
    if (!acceptor) {
        // Naming the program that holds the port waits for the port owner lookup.
        auto sentence = fmt::format("Port {} couldn't be opened ({}).", port, acceptor.error().message());
        log::warn(target, "the model endpoint didn't start", {{"error", sentence}});
        engine::update_listening(engine, [&](engine::Listening& l) {
            l.endpoint.port = port;
            l.endpoint.error = sentence;
        });
        engine::emit_state_changed(engine);
        return;
    }
    group.spawn(executor, accept_loop(std::move(*acceptor)));
    engine::update_listening(engine, [port](engine::Listening& l) {
        l.endpoint.port = port;
        l.endpoint.listening = true;
    });
    log::info(target, "the model endpoint is answering on 127.0.0.1", {{"port", port}});
    engine::emit_state_changed(engine);
}

} // namespace

void start_side_listeners(TaskGroup& group, asio::any_io_executor executor, std::shared_ptr<engine::Engine> engine,
                          SidePorts ports) {
    start_dump_collector(group, executor, engine, ports.dumps);
    start_otlp_endpoint(group, executor, engine, ports.otlp);
    start_model_endpoint(group, executor, *engine, ports.endpoint);
}

} // namespace wyvel::daemon
