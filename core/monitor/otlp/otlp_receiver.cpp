#include "core/monitor/otlp/otlp_receiver.hpp"

#include "core/base/async/connection_gate.hpp"
#include "core/base/async/io_pool.hpp"
#include "core/base/log.hpp"
#include "core/monitor/canonical_lines.hpp"
#include "core/monitor/monitor_of.hpp"
#include "core/monitor/otlp/otlp_records.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <zlib.h>

#include <atomic>

namespace wyvel::monitor {
namespace {

namespace http = boost::beast::http;
using asio::ip::tcp;
using asio::as_tuple;
using asio::use_awaitable;

constexpr std::string_view target = "wyveld";
constexpr std::uint32_t header_limit = 64 * 1024;
// A refused request's body is read and dropped for at most this long, so the client sees the
// answer rather than a reset connection.
constexpr auto drain_time = std::chrono::seconds(2);
constexpr auto slot_poll = std::chrono::milliseconds(10);

// Visible ASCII and tabs only; anything else makes the header count as absent.
bool usable(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 || c > 0x7e) && c != '\t') return false;
    return true;
}

std::optional<std::string_view> header(const http::fields& headers, std::string_view name) {
    auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    const std::string_view value(found->value().data(), found->value().size());
    if (!usable(value)) return std::nullopt;
    return value;
}

bool is_gzip(const http::fields& headers) {
    auto value = header(headers, "content-encoding");
    if (!value || value->size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        char c = (*value)[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "gzip"[i]) return false;
    }
    return true;
}

struct Slots {
    std::atomic<std::size_t> free;
    explicit Slots(std::size_t n) : free(n) {}
    bool try_take() {
        auto n = free.load();
        while (n > 0)
            if (free.compare_exchange_weak(n, n - 1)) return true;
        return false;
    }
    void give_back() { ++free; }
};

struct Listener {
    std::weak_ptr<engine::Engine> engine;
    OtlpListenerLimits limits;
    // Its own cap within the descriptors every listener shares.
    std::shared_ptr<ConnectionGate> gate;
    std::unique_ptr<Slots> decodes;
};

std::optional<std::string_view> signal_of(std::string_view path) {
    if (path == "/v1/traces") return "traces";
    if (path == "/v1/logs") return "logs";
    if (path == "/v1/metrics") return "metrics";
    return std::nullopt;
}

std::string answer_bytes(http::response<http::string_body>& response) {
    response.version(11);
    response.prepare_payload();
    std::string out = "HTTP/1.1 " + std::to_string(response.result_int()) + " ";
    out += response.reason();
    out += "\r\n";
    for (const auto& field : response) {
        out += field.name_string();
        out += ": ";
        out += field.value();
        out += "\r\n";
    }
    out += "\r\n";
    out += response.body();
    return out;
}

http::response<http::string_body> export_answer(OtlpAnswer answer) {
    http::response<http::string_body> r;
    r.result(answer.status);
    if (answer.json) {
        r.set(http::field::content_type, "application/json");
        r.body() = "{}";
    } else {
        r.set(http::field::content_type, "application/x-protobuf");
    }
    return r;
}

http::response<http::string_body> plain_answer(http::status status, std::string text) {
    http::response<http::string_body> r;
    r.result(status);
    if (!text.empty()) r.set(http::field::content_type, "text/plain; charset=utf-8");
    r.body() = std::move(text);
    return r;
}

// Writes the answer; a refusal that left the body unread closes the sending side and reads what
// is still coming before the connection goes.
asio::awaitable<bool> send(boost::beast::tcp_stream& stream, http::response<http::string_body> response, bool keep,
                           bool drain) {
    response.keep_alive(keep);
    const auto bytes = answer_bytes(response);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), as_tuple(use_awaitable));
    if (ec) co_return false;
    if (drain) {
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.expires_after(drain_time);
        std::array<char, 16384> sink{};
        std::size_t total = 0;
        while (total <= otlp_body_limit) {
            auto [rec, got] = co_await stream.async_read_some(asio::buffer(sink), as_tuple(use_awaitable));
            if (rec) break;
            total += got;
        }
    }
    co_return keep;
}

// Waits for one of the decode places, up to the limit.
asio::awaitable<bool> take_slot(Listener& listener) {
    const auto until = std::chrono::steady_clock::now() + listener.limits.decode_wait;
    while (!listener.decodes->try_take()) {
        if (std::chrono::steady_clock::now() >= until) co_return false;
        co_await sleep_for(slot_poll);
    }
    co_return true;
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Listener> listener,
                                       ConnectionGate::Seat seat) {
    boost::beast::tcp_stream stream(std::move(socket));
    auto closable = seat.closable(stream.get_executor(), [&stream] { stream.close(); });
    boost::beast::flat_buffer buffer;
    bool again = true;
    while (again) {
        stream.expires_after(seat.wait_limit(listener->limits.request));
        http::request_parser<http::string_body> parser;
        parser.header_limit(header_limit);
        parser.body_limit(otlp_body_limit);
        seat.waiting();
        auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, as_tuple(use_awaitable));
        if (ec) co_return;
        seat.working();
        stream.expires_after(listener->limits.request);
        const auto& head = parser.get();
        const std::string_view target_text(head.target().data(), head.target().size());
        const auto path = target_text.substr(0, target_text.find('?'));
        const bool unread = !parser.is_done();
        const auto signal = signal_of(path);
        if (!signal) {
            co_await send(stream, plain_answer(http::status::not_found, ""), false, unread);
            co_return;
        }
        if (head.method() != http::verb::post) {
            auto answer = plain_answer(http::status::method_not_allowed, "");
            answer.set(http::field::allow, "POST");
            co_await send(stream, std::move(answer), false, unread);
            co_return;
        }
        const bool json = is_json_export(head);
        auto engine = listener->engine.lock();
        if (!engine || !monitor_of(*engine)) {
            co_await send(stream, export_answer({503, json}), false, unread);
            co_return;
        }
        auto state = monitor_of(*engine);
        if (!otlp_token_accepted(head, state->token)) {
            co_await send(stream, export_answer({401, json}), false, unread);
            co_return;
        }
        seat.proven();
        // The body is read only with a decode place held: that bounds the memory of many large
        // exports at once to two bodies, their inflated forms and their decoded trees.
        if (!co_await take_slot(*listener)) {
            auto answer = export_answer({503, json});
            answer.set(http::field::retry_after, "1");
            co_await send(stream, std::move(answer), false, unread);
            co_return;
        }
        struct GiveBack {
            Slots& slots;
            ~GiveBack() { slots.give_back(); }
        } give_back{*listener->decodes};
        if (auto expect = head[http::field::expect]; unread && boost::beast::iequals(expect, "100-continue")) {
            static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [wec, written] = co_await asio::async_write(stream, asio::buffer(go_on), as_tuple(use_awaitable));
            if (wec) co_return;
        }
        auto [bec, bn] = co_await http::async_read(stream, buffer, parser, as_tuple(use_awaitable));
        if (bec == http::error::body_limit) {
            co_await send(stream, plain_answer(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded"),
                          false, true);
            co_return;
        }
        if (bec) {
            co_await send(stream, plain_answer(http::status::bad_request, "Failed to read the request body."), false, false);
            co_return;
        }
        auto request = parser.release();
        again = request.keep_alive();
        auto work = [state, signal = *signal, headers = static_cast<http::fields>(request.base()),
                     body = std::move(request.body())]() mutable {
            return take_otlp_export(*state, signal, headers, std::move(body));
        };
        auto status = co_await run_blocking(std::move(work));
        state.reset();
        engine.reset();
        const unsigned code = status ? *status : 503u;
        if (!co_await send(stream, export_answer({code, json}), again, false)) co_return;
    }
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<Listener> listener) {
    while (acceptor.is_open()) {
        auto seat = co_await ConnectionGate::enter_for(listener->gate, acceptor);
        if (!seat) co_return;
        auto [ec, socket] = co_await acceptor.async_accept(connection_loops().next(), as_tuple(use_awaitable));
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        if (ec) {
            log::warn(target, "accept failed", {{"error", ec.message()}});
            co_await sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve_connection(std::move(socket), listener, std::move(seat)),
                       asio::detached);
    }
}

} // namespace

bool is_json_export(const http::fields& headers) {
    auto value = header(headers, "content-type");
    return value && value->starts_with("application/json");
}

bool otlp_token_accepted(const http::fields& headers, std::string_view token) {
    const auto given = header(headers, "x-wyvel-token").value_or("");
    if (token.empty() || given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

std::optional<std::string> inflate_gzip(std::string_view body, std::size_t limit) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    struct End {
        z_stream& s;
        ~End() { inflateEnd(&s); }
    } end{stream};
    std::string out;
    std::array<char, 65536> chunk{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    while (true) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = chunk.size() - stream.avail_out;
        // One byte past the limit is enough to know the stream is too long.
        if (out.size() + got > limit) return std::nullopt;
        out.append(chunk.data(), got);
        if (rc == Z_STREAM_END) {
            if (stream.avail_in == 0) return out;
            // Members follow one another, as gzip writes them.
            if (inflateReset(&stream) != Z_OK) return std::nullopt;
            continue;
        }
        if (rc != Z_OK) return std::nullopt;
        if (stream.avail_in == 0 && got == 0) return std::nullopt;  // the stream ends early
    }
}

unsigned take_otlp_export(MonitorState& state, std::string_view signal, const http::fields& headers, std::string body) {
    if (is_gzip(headers)) {
        auto inflated = inflate_gzip(body);
        if (!inflated) return 400;
        body = std::move(*inflated);
    }
    const bool json = is_json_export(headers);
    auto refused = [signal](const Error& error) {
        log::debug(target, "an OpenTelemetry export didn't read", {{"error", error.message()}, {"kind", signal}});
        return 400u;
    };
    if (signal == "traces") {
        auto spans = read_otlp_spans(body, json);
        if (!spans) return refused(spans.error());
        body = {};
        ingest_otlp_spans(state, std::move(*spans));
        return 200;
    }
    if (signal == "logs") {
        auto logs = read_otlp_logs(body, json);
        if (!logs) return refused(logs.error());
        body = {};
        auto split = split_log_records(std::move(*logs));
        for (const auto& text : split.canonical_texts) {
            auto line = parse_canonical_line(text);
            if (line) attach_canonical_fields(state, line->request_id, std::move(line->fields));
        }
        attach_request_logs(state, std::move(split.by_request));
        return 200;
    }
    return 200;
}

OtlpAnswer receive_otlp_export(MonitorState* state, std::string_view signal, const http::fields& headers,
                               std::string body) {
    const bool json = is_json_export(headers);
    if (!state) return {503, json};
    if (!otlp_token_accepted(headers, state->token)) return {401, json};
    return {take_otlp_export(*state, signal, headers, std::move(body)), json};
}

void serve_otlp(TaskGroup& group, tcp::acceptor acceptor, std::weak_ptr<engine::Engine> engine, OtlpListenerLimits limits) {
    auto listener = std::make_shared<Listener>();
    listener->engine = std::move(engine);
    listener->limits = limits;
    listener->gate = ConnectionGate::make(limits.max_connections, limits.crowded_wait);
    listener->decodes = std::make_unique<Slots>(limits.decodes);
    auto executor = acceptor.get_executor();
    group.spawn(std::move(executor), accept_loop(std::move(acceptor), std::move(listener)));
}

} // namespace wyvel::monitor
