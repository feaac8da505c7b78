/*
 * Takes OTLP trace, log and metric exports over HTTP/1.1 and hands spans and log records to the
 * monitor state; metrics are acknowledged without being read. serve_otlp starts an accept loop
 * that gives each connection its own coroutine. There a request must pass the path, method,
 * engine, token and coding checks before its body is read. Decoding then runs off the connection's
 * loop in two steps, inflating and reading, under a place taken from one of two counters that the
 * connections share. receive_otlp_export does the same token check and decoding without a socket.
 */
#include "core/monitor/otlp/otlp_receiver.hpp"

#include "core/base/async/connection_gate.hpp"
#include "core/base/async/io_pool.hpp"
#include "core/base/free_memory.hpp"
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
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <atomic>

namespace wyvel::monitor {
namespace {

namespace http = boost::beast::http;
using asio::ip::tcp;
using asio::as_tuple;
using asio::use_awaitable;

constexpr std::string_view target = "wyveld";
// The 431 text in unreadable_head_answer names this size in words, so the two have to change
// together.
constexpr std::uint32_t header_limit = 64 * 1024;
// A refused request's body is read and dropped for at most this long, so the client sees the
// answer rather than a reset connection.
constexpr auto drain_time = std::chrono::seconds(2);
constexpr auto slot_poll = std::chrono::milliseconds(10);

// Visible ASCII and tabs only; anything else makes the header count as absent.
bool usable(std::string_view value) {
    // An empty value passes, so a header that is present but empty doesn't count as absent.
    for (unsigned char c : value)
        if ((c < 0x20 || c > 0x7e) && c != '\t') return false;
    return true;
}

// The view points into the given fields, so it is good only while they live and stay unchanged.
std::optional<std::string_view> header(const http::fields& headers, std::string_view name) {
    auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    const std::string_view value(found->value().data(), found->value().size());
    if (!usable(value)) return std::nullopt;
    return value;
}

enum class Coding { none, gzip, unknown };

// Looks at the raw value rather than going through header(): a value with unprintable bytes is
// then unknown and refused, not taken for a missing header. The whole value is compared, so a list
// such as "gzip, gzip" is unknown too.
Coding coding_of(const http::fields& headers) {
    auto found = headers.find(http::field::content_encoding);
    if (found == headers.end()) return Coding::none;
    const auto value = found->value();
    if (boost::beast::iequals(value, "gzip")) return Coding::gzip;
    if (value.empty() || boost::beast::iequals(value, "identity")) return Coding::none;
    return Coding::unknown;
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
    // Weak, so an open connection doesn't keep the engine alive between requests; each request
    // locks it for itself.
    std::weak_ptr<engine::Engine> engine;
    OtlpListenerLimits limits;
    // Its own cap within the descriptors every listener shares.
    std::shared_ptr<ConnectionGate> gate;
    std::unique_ptr<Slots> decodes;        // large bodies
    std::unique_ptr<Slots> small_decodes;  // bodies up to small_export_limit
};

// Matches the path exactly, with the query already cut off. The views returned are of string
// literals, so they stay valid after the request they came from is gone and can be carried into
// work on other threads.
std::optional<std::string_view> signal_of(std::string_view path) {
    if (path == "/v1/traces") return "traces";
    if (path == "/v1/logs") return "logs";
    if (path == "/v1/metrics") return "metrics";
    return std::nullopt;
}

std::string answer_bytes(http::response<http::string_body>& response) {
    response.version(11);
    // Sets the length header from the body, so the body has to be complete before this and the
    // fields may be written out only after it.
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

// google.rpc.Status, as OTLP sends a refusal: code 3 (invalid argument) and the reason.
std::string status_json(const std::string& reason) {
    // The replace handler matters because the reason can quote text that isn't valid UTF-8; the
    // default handler would throw on it.
    return nlohmann::json{{"code", 3}, {"message", reason}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string status_protobuf(const std::string& reason) {
    // Written by hand: 0x08 0x03 is field 1 with the value 3, and 0x12 opens field 2, whose length
    // and bytes follow.
    std::string out = "\x08\x03\x12";
    // The length goes out as a varint, seven bits at a time from the low end, with the top bit set
    // while more follow. A reason of 300 bytes gives 0xAC, then 0x02; one of 100 bytes gives the
    // single byte 0x64.
    for (auto n = reason.size(); ; n >>= 7) {
        if (n < 0x80) {
            out += static_cast<char>(n);
            break;
        }
        out += static_cast<char>((n & 0x7f) | 0x80);
    }
    return out + reason;
}

// Builds the answer in the encoding the client sent. An empty reason becomes "{}" in JSON and no
// bytes at all in protobuf, where an empty message has no content.
http::response<http::string_body> export_answer(const OtlpAnswer& answer) {
    http::response<http::string_body> r;
    r.result(answer.status);
    if (answer.status == 415) r.set(http::field::accept_encoding, "gzip");
    if (answer.json) {
        r.set(http::field::content_type, "application/json");
        r.body() = answer.reason.empty() ? "{}" : status_json(answer.reason);
    } else {
        r.set(http::field::content_type, "application/x-protobuf");
        if (!answer.reason.empty()) r.body() = status_protobuf(answer.reason);
    }
    return r;
}

// Used when no decode place came free in time; the Retry-After of one second tells the exporter
// that the refusal is temporary.
http::response<http::string_body> busy_answer(bool json) {
    auto answer = export_answer({503, json});
    answer.set(http::field::retry_after, "1");
    return answer;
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
    // Kept in a local because the write only refers to these bytes across the suspension.
    const auto bytes = answer_bytes(response);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), as_tuple(use_awaitable));
    if (ec) co_return false;
    if (drain) {
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // One deadline for the whole drain, not renewed per read, so a client that trickles bytes
        // can't stretch it. The loop also ends when the client closes or once more than a full
        // body's worth has been dropped.
        stream.expires_after(drain_time);
        std::array<char, 16384> sink{};
        std::size_t total = 0;
        while (total <= otlp_body_limit) {
            auto [rec, got] = co_await stream.async_read_some(asio::buffer(sink), as_tuple(use_awaitable));
            if (rec) break;
            total += got;
        }
    }
    // True only when the answer went out and the caller wanted the connection kept; a failed write
    // has already returned false.
    co_return keep;
}

// Waits for one of the decode places, up to the limit.
asio::awaitable<bool> take_slot(Slots* slots, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    // A place is tried for before the clock is checked, so even a wait of zero gets one attempt.
    // The last try can come up to one poll late: a wait of 25 ms tries at about 0, 10, 20 and 30
    // ms.
    while (!slots->try_take()) {
        if (std::chrono::steady_clock::now() >= until) co_return false;
        co_await sleep_for(slot_poll);
    }
    co_return true;
}

// A decode place, given back when the request's step ends.
struct HeldSlot {
    Slots* slots = nullptr;
    HeldSlot() = default;
    // A copy would give the same place back twice and let more decodes run than the limit.
    HeldSlot(const HeldSlot&) = delete;
    HeldSlot& operator=(const HeldSlot&) = delete;
    ~HeldSlot() { give_back(); }
    void give_back() {
        if (slots) slots->give_back();
        // Clearing the pointer makes a second call, or the destructor after an explicit call, do
        // nothing.
        slots = nullptr;
    }
};

// What a request head that doesn't parse is answered with before the connection closes; none
// when the client went away or said nothing more.
std::optional<http::response<http::string_body>> unreadable_head_answer(boost::system::error_code ec) {
    // Any HTTP error serves here to get at the parser's category. Errors from elsewhere, such as a
    // reset or a closed socket, leave nobody to answer.
    if (ec.category() != make_error_code(http::error::bad_method).category()) return std::nullopt;
    switch (static_cast<http::error>(ec.value())) {
    case http::error::header_limit:
        return plain_answer(http::status::request_header_fields_too_large,
                            "The request's header is larger than 64 KiB.");
    case http::error::body_limit:
        return plain_answer(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
    case http::error::end_of_stream:
    case http::error::partial_message:
    case http::error::need_more:
    case http::error::need_buffer:
    case http::error::end_of_chunk:
    case http::error::stale_parser:
    case http::error::short_read:
        return std::nullopt;
    default:
        return plain_answer(http::status::bad_request, "The request doesn't read as HTTP/1.1: " + ec.message() + ".");
    }
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Listener> listener,
                                       ConnectionGate::Seat seat) {
    boost::beast::tcp_stream stream(std::move(socket));
    // Declared after the stream its callback refers to, so it is destroyed before the stream.
    auto closable = seat.closable(stream.get_executor(), [&stream] { stream.close(); });
    // Lives outside the loop because a read can bring in bytes of the next request; the next
    // parser has to find them here.
    boost::beast::flat_buffer buffer;
    bool again = true;
    while (again) {
        stream.expires_after(seat.wait_limit(listener->limits.request));
        // A parser handles one message, so each request gets a new one, with both limits set
        // before any byte is parsed.
        http::request_parser<http::string_body> parser;
        parser.header_limit(header_limit);
        parser.body_limit(otlp_body_limit);
        seat.waiting();
        auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, as_tuple(use_awaitable));
        if (ec) {
            if (auto answer = unreadable_head_answer(ec)) co_await send(stream, std::move(*answer), false, true);
            co_return;
        }
        seat.working();
        stream.expires_after(listener->limits.request);
        const auto& head = parser.get();
        const std::string_view target_text(head.target().data(), head.target().size());
        const auto path = target_text.substr(0, target_text.find('?'));
        // False for a request without a body, in which case a refusal has nothing to drain.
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
        // Held from here until the decoding is done, so the engine can't go away under the state
        // being written to.
        auto engine = listener->engine.lock();
        // Answers are built before the co_await: g++ 12 destroys a braced aggregate inside one twice.
        if (!engine || !monitor_of(*engine)) {
            auto gone = export_answer({503, json});
            co_await send(stream, std::move(gone), false, unread);
            co_return;
        }
        auto state = monitor_of(*engine);
        if (!otlp_token_accepted(head, state->token)) {
            auto refused = export_answer({401, json});
            co_await send(stream, std::move(refused), false, unread);
            co_return;
        }
        // Checked from the header alone, so a body that couldn't be read anyway isn't waited for.
        // open_otlp_body repeats the check for callers that don't come through here.
        if (auto refused = refuse_coding(head)) {
            refused->json = json;
            auto response = export_answer(*refused);
            co_await send(stream, std::move(response), false, unread);
            co_return;
        }
        seat.proven();
        // The body is read only with a decode place held: that bounds the memory of many large
        // exports at once to two bodies, their inflated forms and their decoded trees. Small ones
        // have places of their own, so they are answered while large ones decode.
        Slots* const large_slots = listener->decodes.get();
        Slots* const small_slots = listener->small_decodes.get();
        const auto declared = parser.content_length();
        HeldSlot held;
        // A chunked body declares no length and might be any size, so it waits for a large place.
        held.slots = declared && *declared <= small_export_limit ? small_slots : large_slots;
        if (!co_await take_slot(held.slots, listener->limits.decode_wait)) {
            // No place was taken, so the holder is emptied; otherwise its destructor would add a
            // place that never existed.
            held.slots = nullptr;
            co_await send(stream, busy_answer(json), false, unread);
            co_return;
        }
        // Such a client holds its body back until told to go on. The go-ahead is sent only once a
        // place is held, so a client turned away as busy need not have sent anything.
        if (auto expect = head[http::field::expect]; unread && boost::beast::iequals(expect, "100-continue")) {
            static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [wec, written] = co_await asio::async_write(stream, asio::buffer(go_on), as_tuple(use_awaitable));
            if (wec) co_return;
        }
        auto [bec, bn] = co_await http::async_read(stream, buffer, parser, as_tuple(use_awaitable));
        // A body without a declared length shows that it is too long only while it arrives, so the
        // limit is handled here as well as for the head.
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
        // A copy of the header fields alone, because the body is moved out of the request while
        // both decode steps still need the headers.
        auto headers = static_cast<http::fields>(request.base());
        bool large = request.body().size() > small_export_limit;
        auto open = [headers, body = std::move(request.body())]() mutable { return open_otlp_body(headers, std::move(body)); };
        auto opened = co_await run_blocking(std::move(open));
        // This 503 is what the client gets if either blocking step comes back without a result.
        OtlpAnswer answer{503, json};
        if (opened && opened->refusal) {
            answer = std::move(*opened->refusal);
        } else if (opened) {
            // One that inflated large is decoded with the large ones.
            if (opened->body.size() > small_export_limit && held.slots == small_slots) {
                large = true;
                // The small place goes back before the wait for a large one, so small exports
                // aren't held up meanwhile. It also leaves the holder empty if that wait fails.
                held.give_back();
                if (!co_await take_slot(large_slots, listener->limits.decode_wait)) {
                    co_await send(stream, busy_answer(json), false, false);
                    co_return;
                }
                held.slots = large_slots;
            }
            auto work = [state, signal = *signal, headers = std::move(headers), body = std::move(opened->body)]() mutable {
                return read_otlp_export(*state, signal, headers, std::move(body));
            };
            auto read = co_await run_blocking(std::move(work));
            if (read) answer = std::move(*read);
        }
        // Place, state and engine are let go before the answer is sent, so a client slow to read
        // it holds up neither other decodes nor the engine's end.
        held.give_back();
        state.reset();
        engine.reset();
        auto response = export_answer(answer);
        const bool kept = co_await send(stream, std::move(response), again, false);
        // The body and its decoded forms are gone by now; without this the process would stay at
        // the peak of a burst. They were freed on the blocking pool, into this thread's heap.
        if (large) {
            if (heaps_per_thread()) give_back_free_memory();
            else co_await run_blocking(give_back_free_memory);
        }
        if (!kept) co_return;
    }
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<Listener> listener) {
    while (acceptor.is_open()) {
        // The seat comes before the accept, so a connection is taken from the system only once
        // there is a seat to hand it.
        auto seat = co_await ConnectionGate::enter_for(listener->gate, acceptor);
        if (!seat) co_return;
        auto [ec, socket] = co_await acceptor.async_accept(connection_loops().next(), as_tuple(use_awaitable));
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        if (ec) {
            log::warn(target, "accept failed", {{"error", ec.message()}});
            // A failing accept can fail again at once, for instance while descriptors are short;
            // the pause keeps the loop from spinning and filling the log.
            co_await sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // Read before the call below, because the socket is moved in one of its arguments and
        // their order of evaluation isn't fixed.
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve_connection(std::move(socket), listener, std::move(seat)),
                       asio::detached);
    }
}

enum class InflateFault { none, broken, too_long };

// Appends the inflated bytes to out, counting the limit over all gzip members together; exactly
// limit bytes still pass. On a fault out may hold part of the data, so callers drop it.
InflateFault inflate_into(std::string_view body, std::size_t limit, std::string& out) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib accept only the gzip wrapper, not zlib or raw
    // deflate data.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return InflateFault::broken;
    // Frees zlib's state on every return below; it comes after the init check, so it runs only for
    // a stream that was set up.
    struct End {
        z_stream& s;
        ~End() { inflateEnd(&s); }
    } end{stream};
    std::array<char, 65536> chunk{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    while (true) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = chunk.size() - stream.avail_out;
        // One byte past the limit is enough to know the stream is too long.
        if (out.size() + got > limit) return InflateFault::too_long;
        out.append(chunk.data(), got);
        if (rc == Z_STREAM_END) {
            if (stream.avail_in == 0) return InflateFault::none;
            // Members follow one another, as gzip writes them.
            if (inflateReset(&stream) != Z_OK) return InflateFault::broken;
            continue;
        }
        // An empty body ends here too: with no input zlib can make no progress and reports a
        // buffer error.
        if (rc != Z_OK) return InflateFault::broken;
        if (stream.avail_in == 0 && got == 0) return InflateFault::broken;  // the stream ends early
    }
}

} // namespace

// Compares only the start, so "application/json; charset=utf-8" counts, but letter case matters. A
// missing or different type means the body is read as protobuf.
bool is_json_export(const http::fields& headers) {
    auto value = header(headers, "content-type");
    return value && value->starts_with("application/json");
}

// An empty configured token accepts nobody, not everybody. The size check keeps the indexing in
// range, and the loop gathers differences over the whole length, so its time doesn't tell where
// the first mismatch is.
bool otlp_token_accepted(const http::fields& headers, std::string_view token) {
    const auto given = header(headers, "x-wyvel-token").value_or("");
    if (token.empty() || given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

std::optional<std::string> inflate_gzip(std::string_view body, std::size_t limit) {
    std::string out;
    if (inflate_into(body, limit, out) != InflateFault::none) return std::nullopt;
    return out;
}

std::optional<OtlpAnswer> refuse_coding(const http::fields& headers) {
    if (coding_of(headers) != Coding::unknown) return std::nullopt;
    // header() gives nothing for an unprintable value, so such a coding, or one longer than 64
    // characters, is refused without being quoted back.
    const auto value = header(headers, "content-encoding");
    const auto named = value && value->size() <= 64 ? fmt::format(" \"{}\"", *value) : std::string();
    return OtlpAnswer{415, is_json_export(headers),
                      fmt::format("The body's Content-Encoding{} isn't one this endpoint reads. Send the export "
                                  "uncompressed or with gzip.",
                                  named)};
}

// The result holds either a body ready to decode or a refusal, and callers must look at the
// refusal first. An uncompressed body is moved through without a copy.
OpenedBody open_otlp_body(const http::fields& headers, std::string body) {
    if (auto refused = refuse_coding(headers)) return {{}, std::move(refused)};
    if (coding_of(headers) != Coding::gzip) return {std::move(body), std::nullopt};
    const bool json = is_json_export(headers);
    std::string inflated;
    switch (inflate_into(body, otlp_body_limit, inflated)) {
    case InflateFault::none: return {std::move(inflated), std::nullopt};
    case InflateFault::too_long:
        return {{}, OtlpAnswer{400, json, "The body inflates to more than 16 MiB. Send fewer spans or records per export."}};
    case InflateFault::broken: break;
    }
    return {{}, OtlpAnswer{400, json, "The body doesn't inflate as gzip. Send it as one whole gzip stream, or uncompressed."}};
}

// Doesn't check the token or the coding; callers do that first and pass a body that is already
// inflated.
OtlpAnswer read_otlp_export(MonitorState& state, std::string_view signal, const http::fields& headers, std::string body) {
    const bool json = is_json_export(headers);
    auto refused = [&](const Error& error) {
        log::debug(target, "an OpenTelemetry export didn't read", {{"error", error.message()}, {"kind", signal}});
        // Too large and malformed both answer 400; only the advice at the end of the message
        // differs.
        const bool too_large = error.code() == std::errc::value_too_large;
        return OtlpAnswer{
            400, json,
            fmt::format("The {} export doesn't read as OTLP {}: {}. {}", signal, json ? "JSON" : "protobuf",
                        error.message(),
                        too_large ? (signal == "traces" ? "Send fewer spans per export." : "Send fewer log records per export.")
                                  : "Check that the exporter sends the encoding its Content-Type names.")};
    };
    if (signal == "traces") {
        auto spans = read_otlp_spans(body, json);
        if (!spans) return refused(spans.error());
        body = {};
        ingest_otlp_spans(state, std::move(*spans));
        return {200, json};
    }
    if (signal == "logs") {
        auto logs = read_otlp_logs(body, json);
        if (!logs) return refused(logs.error());
        body = {};
        auto split = split_log_records(std::move(*logs));
        for (const auto& text : split.canonical_texts) {
            // A text that doesn't parse as a canonical line is skipped and doesn't fail the
            // export.
            auto line = parse_canonical_line(text);
            if (line) attach_canonical_fields(state, line->request_id, std::move(line->fields));
        }
        attach_request_logs(state, std::move(split.by_request));
        return {200, json};
    }
    // Metrics end up here: they are acknowledged with 200 and the body isn't looked at, so even a
    // malformed one is accepted.
    return {200, json};
}

// Runs both decode steps on the calling thread and takes no decode place, so bounding how many run
// at once is up to the caller.
OtlpAnswer take_otlp_export(MonitorState& state, std::string_view signal, const http::fields& headers, std::string body) {
    auto opened = open_otlp_body(headers, std::move(body));
    if (opened.refusal) return std::move(*opened.refusal);
    return read_otlp_export(state, signal, headers, std::move(opened.body));
}

OtlpAnswer receive_otlp_export(MonitorState* state, std::string_view signal, const http::fields& headers,
                               std::string body) {
    const bool json = is_json_export(headers);
    // A missing state is reported before the token is looked at, since the token to compare with
    // is stored in it.
    if (!state) return {503, json};
    if (!otlp_token_accepted(headers, state->token)) return {401, json};
    return take_otlp_export(*state, signal, headers, std::move(body));
}

void serve_otlp(TaskGroup& group, tcp::acceptor acceptor, std::weak_ptr<engine::Engine> engine, OtlpListenerLimits limits) {
    auto listener = std::make_shared<Listener>();
    listener->engine = std::move(engine);
    listener->limits = limits;
    listener->gate = ConnectionGate::make(limits.max_connections, limits.crowded_wait);
    listener->decodes = std::make_unique<Slots>(limits.decodes);
    listener->small_decodes = std::make_unique<Slots>(limits.small_decodes);
    // Taken before the acceptor is moved into the loop; the loop and its connections then share
    // ownership of the listener.
    auto executor = acceptor.get_executor();
    group.spawn(std::move(executor), accept_loop(std::move(acceptor), std::move(listener)));
}

} // namespace wyvel::monitor
