#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/proxy/connections/connection.hpp"
#include "core/proxy/pipeline.hpp"
#include "core/proxy/connections/chunk_line.hpp"
#include "core/proxy/connections/write_at_once.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/url/parse.hpp>

#include <array>
#include <charconv>
#include <type_traits>

#include <sys/sendfile.h>
#include <sys/socket.h>

namespace wyvel::proxy {
namespace {

using asio::as_tuple;
using asio::use_awaitable;

constexpr std::string_view target = "wyveld";
constexpr std::size_t header_limit = 64 * 1024;

template <class Stream>
auto& lowest(Stream& stream) {
    return beast::get_lowest_layer(stream);
}

// Framing is the connection's own: whatever an upstream said about it doesn't travel on. Known
// names carry their field, so the test needs no look at the text.
bool framing_header(http::field name) {
    return name == http::field::connection || name == http::field::keep_alive ||
           name == http::field::transfer_encoding || name == http::field::proxy_connection;
}

template <class Stream>
struct Exchange {
    Stream& stream;
    beast::flat_buffer& buffer;
    http::request_parser<http::buffer_body>& parser;
    const ListenerLimits& limits;
    ClientWatch& watch;
    ClientDeadline& deadline;
    bool taken = false;     // the connection went to an upgrade's byte pipe
    bool bad_body = false;  // the body's framing broke (a malformed chunk): the answer is a 400
};

// The client is watched for as long as its request is served; a byte pipe passes its close on instead.
struct Watching {
    Watching(ClientWatch& w, asio::ip::tcp::socket& socket) : watch(w) { watch.watch(socket); }
    ~Watching() { watch.stop(); }
    ClientWatch& watch;
};

template <class Stream>
class Body final : public BodySource {
public:
    explicit Body(Exchange<Stream>& exchange) : x_(exchange) {}

    asio::awaitable<Result<std::string_view>> read(std::size_t max) override {
        max = std::min(max, piece_size);
        for (;;) {
            if (x_.parser.is_done() || max == 0) co_return std::string_view();
            if (!piece_) piece_ = std::make_unique<char[]>(piece_size);
            auto& body = x_.parser.get().body();
            body.data = piece_.get();
            body.size = max;
            x_.deadline.start(x_.limits.body_read);
            auto [failed, n] = co_await http::async_read_some(x_.stream, x_.buffer, x_.parser, as_tuple(use_awaitable));
            x_.deadline.clear();
            auto ec = x_.deadline.checked(failed);
            if (ec == http::error::need_buffer) ec = {};
            if (ec) {
                x_.bad_body = ec.category() == http::make_error_code(http::error::bad_chunk).category() &&
                              ec != http::error::partial_message && ec != http::error::end_of_stream;
                co_return fail(system_error("reading the request body", ec));
            }
            const std::size_t got = max - body.size;
            if (got == 0) continue;
            read_ += got;
            if (read_ > limit) co_return fail(std::string(body_too_large));
            co_return std::string_view(piece_.get(), got);
        }
    }

    std::optional<std::uint64_t> declared_length() const override {
        if (auto length = x_.parser.content_length()) return *length;
        if (!x_.parser.chunked()) return 0;
        return std::nullopt;
    }

private:
    static constexpr std::size_t piece_size = 16 * 1024;

    Exchange<Stream>& x_;
    std::unique_ptr<char[]> piece_;  // made at the first read: most requests have no body
    std::uint64_t read_ = 0;
};

template <class Stream>
class Pipe final : public ByteStream {
public:
    explicit Pipe(Exchange<Stream>& exchange) : x_(exchange) {}

    asio::awaitable<Result<std::size_t>> read_some(std::span<char> into) override {
        if (x_.buffer.size() > 0) {
            const std::size_t n = asio::buffer_copy(asio::buffer(into.data(), into.size()), x_.buffer.data());
            x_.buffer.consume(n);
            co_return n;
        }
        auto [ec, n] = co_await x_.stream.async_read_some(asio::buffer(into.data(), into.size()), as_tuple(use_awaitable));
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return std::size_t{0};
        if (ec) co_return fail(system_error("reading from the client", ec));
        co_return n;
    }

    asio::awaitable<Status> write(std::string_view bytes) override {
        boost::system::error_code ec;
        auto rest = write_at_once(x_.stream, asio::buffer(bytes.data(), bytes.size()), ec);
        if (!ec && (asio::buffer_size(rest) > 0 || sending(x_.stream)))
            std::tie(ec, std::ignore) = co_await asio::async_write(x_.stream, rest, as_tuple(use_awaitable));
        if (ec) co_return fail(system_error("writing to the client", ec));
        co_return Status{};
    }

    asio::awaitable<void> shutdown_send() override {
        boost::system::error_code ec;
        lowest(x_.stream).socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        co_return;
    }

private:
    Exchange<Stream>& x_;
};

template <class Stream>
class Handover final : public Upgrade {
public:
    explicit Handover(Exchange<Stream>& exchange) : x_(exchange) {}
    bool answered_101 = false;

    Result<std::unique_ptr<ByteStream>> take() override {
        if (!answered_101) return fail("the connection can be taken only after a 101 answer");
        if (x_.taken) return fail("the connection was taken already");
        x_.taken = true;
        x_.watch.stop();
        return std::unique_ptr<ByteStream>(std::make_unique<Pipe<Stream>>(x_));
    }

private:
    Exchange<Stream>& x_;
};

std::string refusal(unsigned status) {
    return "HTTP/1.1 " + std::to_string(status) + " " +
           std::string(http::obsolete_reason(static_cast<http::status>(status))) +
           "\r\nContent-Length: 0\r\nConnection: close\r\nDate: " + std::string(http_date_now()) + "\r\n\r\n";
}

template <class Stream>
class Sink final : public AnswerSink {
public:
    Sink(Exchange<Stream>& exchange, bool head_request, bool keep_alive, unsigned version, Handover<Stream>* handover)
        : x_(exchange), head_request_(head_request), keep_alive_(keep_alive), version_(version), handover_(handover) {}

    bool keep_alive() const { return keep_alive_; }
    bool failed() const { return failed_; }

    asio::awaitable<Status> head(AnswerHead head) override {
        if (head_sent_) co_return fail("the answer's head was sent already");
        head_sent_ = true;
        if (x_.bad_body) {
            // Whatever was made of a request whose body couldn't be read, the client gets the refusal.
            pending_ = refusal(400);
            no_body_ = true;
            keep_alive_ = false;
            co_return Status{};
        }
        const unsigned status = head.status;
        const bool switching = status == 101 && handover_;
        no_body_ = head_request_ || status < 200 || status == 204 || status == 304;
        // A body the pipeline left unread can't be skipped cheaply: the connection ends with this answer.
        if (!switching && !x_.parser.is_done()) keep_alive_ = false;

        std::string& out = pending_;
        out.reserve(256);
        out += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
        out += std::to_string(status);
        out += ' ';
        out += http::obsolete_reason(static_cast<http::status>(status));
        out += "\r\n";
        // One pass finds the length and the date as it writes the fields.
        bool length_seen = false;
        bool dated = false;
        for (const auto& field : head.headers) {
            const auto name = field.name();
            if (name == http::field::content_length && !length_seen) {
                length_seen = true;
                std::uint64_t n = 0;
                if (std::from_chars(field.value().data(), field.value().data() + field.value().size(), n).ec == std::errc())
                    remaining_ = n;
            }
            if (name == http::field::date) dated = true;
            if (!switching && framing_header(name)) continue;
            out += field.name_string();
            out += ": ";
            out += field.value();
            out += "\r\n";
        }
        chunked_ = !no_body_ && !remaining_;
        if (!dated) {
            out += "Date: ";
            out += http_date_now();
            out += "\r\n";
        }
        if (switching) {
            handover_->answered_101 = true;
        } else {
            if (chunked_) {
                if (version_ == 10) {
                    chunked_ = false;  // an HTTP/1.0 client reads to the end of the connection
                    keep_alive_ = false;
                } else {
                    out += "Transfer-Encoding: chunked\r\n";
                }
            }
            if (!keep_alive_) out += "Connection: close\r\n";
            else if (version_ == 10) out += "Connection: keep-alive\r\n";
        }
        out += "\r\n";
        // Interim and switching answers go out at once; others wait to go with the first piece.
        if (status < 200) co_return co_await flush({});
        co_return Status{};
    }

    asio::awaitable<Status> write(std::string_view piece) override {
        if (!head_sent_ || ended_) co_return fail("write outside an answer");
        if (no_body_ || piece.empty()) co_return Status{};
        if (remaining_) {
            if (piece.size() > *remaining_) {
                failed_ = true;
                co_return fail("the answer's body is longer than its length");
            }
            *remaining_ -= piece.size();
        }
        co_return co_await flush(piece);
    }

    asio::awaitable<Status> write_file(const FileBody& file) override {
        if constexpr (std::is_same_v<Stream, PlainStream>) {
            if (file.fd >= 0 && head_sent_ && !ended_ && !no_body_ && !chunked_ && file.length > 0) {
                if (remaining_) {
                    if (file.length > *remaining_) {
                        failed_ = true;
                        co_return fail("the answer's body is longer than its length");
                    }
                    *remaining_ -= file.length;
                }
                co_return co_await send_file(file);
            }
        }
        co_return co_await AnswerSink::write_file(file);
    }

    asio::awaitable<Status> end() override {
        if (!head_sent_ || ended_) co_return fail("end outside an answer");
        ended_ = true;
        if (!no_body_ && remaining_ && *remaining_ > 0) {
            failed_ = true;
            co_return fail("the answer's body is shorter than its length");
        }
        if (chunked_) {
            pending_ += "0\r\n\r\n";
            chunked_ = false;
        }
        co_return co_await flush({});
    }

private:
    asio::awaitable<Status> flush(std::string_view piece) {
        std::array<asio::const_buffer, 4> parts;
        std::size_t count = 0;
        ChunkLineBuffer size_line;
        if (!pending_.empty()) parts[count++] = asio::buffer(pending_);
        if (!piece.empty()) {
            if (chunked_) {
                parts[count++] = chunk_size_line(size_line, piece.size());
            }
            parts[count++] = asio::buffer(piece.data(), piece.size());
            if (chunked_) parts[count++] = asio::buffer("\r\n", 2);
        }
        if (count == 0) co_return Status{};
        boost::system::error_code failed;
        auto rest = write_at_once(x_.stream, std::span(parts.data(), count), failed);
        if (!failed && (asio::buffer_size(rest) > 0 || sending(x_.stream))) {
            x_.deadline.start(x_.limits.write);
            std::tie(failed, std::ignore) = co_await asio::async_write(x_.stream, rest, as_tuple(use_awaitable));
            x_.deadline.clear();
        }
        const auto ec = x_.deadline.checked(failed);
        pending_.clear();
        if (ec) {
            failed_ = true;
            co_return fail(system_error("writing the answer", ec));
        }
        co_return Status{};
    }

    // The waiting head leaves with the file's first bytes, and the file goes from the page cache
    // to the socket without passing through here.
    asio::awaitable<Status> send_file(const FileBody& file) {
        auto& socket = lowest(x_.stream).socket();
        boost::system::error_code ec;
        // Asio remembers the mode, so only the first file on a connection costs a call.
        if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
        if (ec) {
            failed_ = true;
            co_return fail(system_error("writing the answer", ec));
        }
        const int out = socket.native_handle();
        std::size_t head_at = 0;
        off_t at = 0;
        const auto length = static_cast<off_t>(file.length);
        while (head_at < pending_.size() || at < length) {
            ssize_t sent = 0;
            if (head_at < pending_.size()) {
                sent = ::send(out, pending_.data() + head_at, pending_.size() - head_at, MSG_MORE | MSG_NOSIGNAL);
                if (sent > 0) head_at += static_cast<std::size_t>(sent);
            } else {
                sent = ::sendfile(out, file.fd, &at, static_cast<std::size_t>(std::min<off_t>(length - at, 1 << 30)));
                if (sent == 0) {
                    failed_ = true;
                    co_return fail(system_error("reading " + std::string(file.name),
                                                std::error_code(ENODATA, std::generic_category())));
                }
            }
            if (sent > 0) continue;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                failed_ = true;
                co_return fail(errno_error("writing the answer"));
            }
            x_.deadline.start(x_.limits.write);
            auto [waited] = co_await socket.async_wait(asio::socket_base::wait_write, as_tuple(use_awaitable));
            x_.deadline.clear();
            if (x_.deadline.passed()) {
                failed_ = true;
                co_return fail("writing the answer: the client took nothing for too long");
            }
            if (waited) {
                failed_ = true;
                co_return fail(system_error("writing the answer", waited));
            }
        }
        pending_.clear();
        co_return Status{};
    }

    Exchange<Stream>& x_;
    bool head_request_;
    bool keep_alive_;
    unsigned version_;
    Handover<Stream>* handover_;
    bool no_body_ = false;
    bool chunked_ = false;
    bool failed_ = false;
    std::optional<std::uint64_t> remaining_;
    std::string pending_;
};

// A request the parser refused: a short plain answer, and the connection ends.
template <class Stream>
asio::awaitable<void> refuse(Stream& stream, const ConnectionContext& context, unsigned status) {
    std::string answer = refusal(status);
    context.deadline->start(context.limits.write);
    co_await asio::async_write(stream, asio::buffer(answer), as_tuple(use_awaitable));
    context.deadline->clear();
}

bool is_chunked(std::string_view coding) { return beast::iequals(coding, "chunked"); }

// The status refusing a head whose framing or host can't be trusted (RFC 9112 §3.2, §6.1, §6.3):
// a body length two servers could read differently is how requests are smuggled past one.
std::optional<unsigned> head_refusal(const http::request_parser<http::buffer_body>& parser) {
    const auto& message = parser.get();
    const auto hosts = message.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && message.version() >= 11)) return 400;
    std::vector<std::string_view> codings;
    const auto [first, last] = message.equal_range(http::field::transfer_encoding);
    for (auto field = first; field != last; ++field) {
        std::string_view rest = field->value();
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            std::string_view coding = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
            while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
            if (!coding.empty()) codings.push_back(coding);
        }
    }
    if (codings.empty()) {
        if (message.count(http::field::transfer_encoding) > 0) return 400;
        return std::nullopt;
    }
    if (message.version() < 11 || message.count(http::field::content_length) > 0) return 400;
    if (!is_chunked(codings.back()) || std::count_if(codings.begin(), codings.end(), is_chunked) > 1) return 400;
    // Chunked last, after a coding this proxy can't undo for the site.
    if (codings.size() > 1) return 501;
    return std::nullopt;
}

// An absolute-form target names its host itself, and that host wins over the Host header
// (RFC 9112 §3.2.2); false when the target doesn't parse.
bool take_target_authority(RequestHead& head) {
    const std::string_view target = head.target;
    if (target.empty() || target.front() == '/' || target.find("://") == std::string_view::npos) return true;
    auto uri = boost::urls::parse_absolute_uri(target);
    if (!uri) return false;
    head.headers.set(http::field::host, uri->encoded_host_and_port());
    return true;
}

} // namespace

template <class Stream>
asio::awaitable<void> serve_http1(Stream& stream, beast::flat_buffer& buffer, const ConnectionContext& context) {
    const auto& limits = context.limits;
    if constexpr (std::is_same_v<Stream, PlainStream>) {
        // Answers are written at once where the socket takes them; a failure leaves them to Asio.
        boost::system::error_code ignored;
        lowest(stream).socket().non_blocking(true, ignored);
    }
    bool first = true;
    for (;;) {
        http::request_parser<http::buffer_body> parser;
        parser.header_limit(header_limit);
        parser.body_limit(boost::none);
        const auto idle = context.watch->near_cap() ? std::min(limits.idle, limits.idle_near_cap) : limits.idle;
        auto& deadline = *context.deadline;
        deadline.start(first ? std::min(limits.first_head, idle) : idle);
        context.watch->idle(true);
        auto [failed, n] = co_await http::async_read_header(stream, buffer, parser, as_tuple(use_awaitable));
        context.watch->idle(false);
        deadline.clear();
        const auto ec = deadline.checked(failed);
        first = false;
        if (ec == http::error::end_of_stream || (ec == asio::error::eof && buffer.size() == 0)) co_return;
        if (ec == http::error::header_limit) {
            co_await refuse(stream, context, 431);
            co_return;
        }
        if (ec) {
            if (ec.category() == http::make_error_code(http::error::end_of_stream).category())
                co_await refuse(stream, context, 400);
            log::debug(target, "connection ended with an error", {{"error", ec.message()}});
            co_return;
        }

        if (auto status = head_refusal(parser)) {
            co_await refuse(stream, context, *status);
            co_return;
        }
        auto& message = parser.get();
        ProxyRequest request;
        request.head.method = message.method();
        request.head.method_text = std::string(message.method_string());
        request.head.target = std::string(message.target());
        request.head.version = message.version();
        request.facts = request_facts(context, message.base());
        const bool head_request = message.method() == http::verb::head;
        const bool keep_alive = parser.keep_alive();
        const bool upgrade = parser.upgrade();
        request.head.headers = std::move(static_cast<http::fields&>(message.base()));
        if (!take_target_authority(request.head)) {
            co_await refuse(stream, context, 400);
            co_return;
        }

        Exchange<Stream> exchange{stream, buffer, parser, limits, *context.watch, deadline};
        Handover<Stream> handover(exchange);
        if (upgrade) request.upgrade = std::shared_ptr<Upgrade>(std::shared_ptr<Upgrade>{}, &handover);
        request.body = std::make_unique<Body<Stream>>(exchange);
        request.body->limit = limits.body_limit;

        Sink<Stream> sink(exchange, head_request, keep_alive, request.head.version, upgrade ? &handover : nullptr);
        {
            Watching watching(*context.watch, lowest(stream).socket());
            co_await site_proxy_request(context.state, std::move(request), sink);
        }
        if (exchange.taken) co_return;
        if (!sink.ended() || sink.failed()) {
            if (!sink.head_sent()) co_await refuse(stream, context, exchange.bad_body ? 400 : 500);
            co_return;
        }
        if (!sink.keep_alive()) {
            boost::system::error_code ignored;
            lowest(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

template asio::awaitable<void> serve_http1<PlainStream>(PlainStream&, beast::flat_buffer&, const ConnectionContext&);
template asio::awaitable<void> serve_http1<TlsStream>(TlsStream&, beast::flat_buffer&, const ConnectionContext&);

} // namespace wyvel::proxy
