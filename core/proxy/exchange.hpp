#pragma once
// One request through the site proxy, as every branch that serves a site sees it: a request head
// with a body source that never yields more than its limit, and an answer sink that takes a head
// and then the body piece by piece. Nothing here holds a whole body: memory stays bounded by the
// pieces in flight, whatever the size of an upload or a download.

#include "core/base/result.hpp"
#include "core/base/runtime.hpp"

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wyvel::proxy {

namespace http = boost::beast::http;

// Where a request came from; built per request by the listeners and by in-process callers.
struct ConnectionFacts {
    std::string client_address;
    std::optional<std::string> public_host;  // filled by the pipeline for tunnel requests
    std::string scheme = "http";             // "http" or "https"
    std::uint16_t peer_port = 0;
    bool via_tunnel = false;
    bool extend_forwarded = false;
};

struct RequestHead {
    http::verb method = http::verb::get;
    std::string method_text;  // as received; extension methods have no verb
    std::string target;       // path and query exactly as sent
    unsigned version = 11;    // 10, 11 or 20
    std::optional<std::string> authority;  // HTTP/2's ":authority"
    http::fields headers;
};

// The request body, pulled by whoever serves the request. Reading past `limit` fails with
// body_too_large, before any byte beyond it is handed out.
class BodySource {
public:
    virtual ~BodySource() = default;

    // The next piece, at most `max` bytes, valid until the next call; empty at the end.
    virtual asio::awaitable<Result<std::string_view>> read(std::size_t max) = 0;
    // The length the request declared, when it declared one.
    virtual std::optional<std::uint64_t> declared_length() const = 0;

    std::uint64_t limit = UINT64_MAX;
};

inline constexpr std::string_view body_too_large = "request body too large";

// A body held in memory whole: in-process requests and tests.
std::unique_ptr<BodySource> buffered_body(std::string bytes);

struct AnswerHead {
    unsigned status = 200;
    http::fields headers;  // a Content-Length here is the length the body will have
};

// A whole file as an answer's body. A plain connection hands the open file to the kernel, which
// sends it without copying; everything else takes the bytes, from memory when they are held.
struct FileBody {
    int fd = -1;               // open on the file, or -1 when `bytes` holds it
    std::uint64_t length = 0;  // the file's length when it was looked at
    std::string_view bytes;    // the same bytes in memory (the file cache), or empty
    std::string_view name;     // for errors
    std::shared_ptr<const void> kept;  // keeps `bytes` for a sink that sends them after `end`
};

// Where the answer goes. `head` once, then `write` any number of times, then `end`. Each call
// waits until the connection can take more, so a slow client slows the upstream rather than
// filling memory. A failure means the client is gone: stop sending.
class AnswerSink {
public:
    virtual ~AnswerSink() = default;

    virtual asio::awaitable<Status> head(AnswerHead head) = 0;
    virtual asio::awaitable<Status> write(std::string_view piece) = 0;
    // `file`'s bytes, as `write` would take them; it fails, leaving the answer unfinished, when
    // the file ends short of its length. This one writes them in pieces.
    virtual asio::awaitable<Status> write_file(const FileBody& file);
    virtual asio::awaitable<Status> end() = 0;

    bool head_sent() const { return head_sent_; }
    bool ended() const { return ended_; }

protected:
    bool head_sent_ = false;
    bool ended_ = false;
};

// A sink that changes what passes through on its way to `next` (records, injection, headers).
// Subclasses override what they change and call the base for the rest. A file passes through
// `write` in pieces unless a filter that needs none of its bytes passes it on with `pass_file`.
class SinkFilter : public AnswerSink {
public:
    explicit SinkFilter(AnswerSink& next) : next_(next) {}

    asio::awaitable<Status> head(AnswerHead head) override;
    asio::awaitable<Status> write(std::string_view piece) override;
    asio::awaitable<Status> end() override;

protected:
    asio::awaitable<Status> pass_file(const FileBody& file) { return next_.write_file(file); }

    AnswerSink& next_;
};

// Sends a whole answer held in memory.
asio::awaitable<Status> send_answer(AnswerSink& sink, AnswerHead head, std::string body);

// A connection's raw bytes after a 101 answer, for a byte pipe to the upstream.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Some bytes; 0 at the end of the stream.
    virtual asio::awaitable<Result<std::size_t>> read_some(std::span<char> into) = 0;
    virtual asio::awaitable<Status> write(std::string_view bytes) = 0;
    // Ends the sending side; reading goes on.
    virtual asio::awaitable<void> shutdown_send() = 0;
};

// Present only on HTTP/1.1 requests that carry an "upgrade" header. After the sink has sent a
// 101 head, `take` hands over the connection (with any bytes the client sent after its head);
// the connection then ends with the pipe.
class Upgrade {
public:
    virtual ~Upgrade() = default;
    virtual Result<std::unique_ptr<ByteStream>> take() = 0;
};

// One request as the pipeline passes it on.
struct ProxyRequest {
    RequestHead head;
    std::unique_ptr<BodySource> body;  // never null
    std::shared_ptr<Upgrade> upgrade;
    ConnectionFacts facts;
    // An id the caller reserved beforehand, to find the request's record afterwards.
    std::optional<std::uint64_t> request_id_hint;
};

} // namespace wyvel::proxy
