// HTTP/2 over nghttp2's session API. No Asio binding for it ships with the system, so this file
// pumps the session: a reader feeds it the socket's bytes, a writer sends what it produces, and
// each stream's request runs on a task of its own. Everything of one connection runs on the
// connection's strand, so the session is never touched from two threads.
#include "core/base/log.hpp"
#include "core/base/notify.hpp"
#include "core/proxy/connections/connection.hpp"
#include "core/proxy/connections/write_at_once.hpp"
#include "core/proxy/pipeline.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <type_traits>
#include <charconv>
#include <map>

namespace wyvel::proxy {
namespace {

using asio::as_tuple;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

constexpr std::string_view target = "wyveld";
constexpr std::uint32_t max_streams = 200;
constexpr std::int32_t window_size = 1'048'576;
constexpr std::uint32_t max_frame_size = 16'384;
// As much as an HTTP/1.1 head may hold.
constexpr std::size_t max_header_list = 65'536;
// Bytes an answer may have waiting per stream, and per connection across its streams.
constexpr std::size_t stream_send_buffer = 409'600;
constexpr std::size_t connection_send_buffer = 4 * 1024 * 1024;
// Answer bytes waiting across every HTTP/2 connection; past it, streams wait for their own to drain.
constexpr std::int64_t total_send_buffer = 512ll * 1024 * 1024;
constexpr std::size_t write_batch = 64 * 1024;

std::atomic<std::int64_t> buffered_everywhere = 0;

// An idle connection gives its TLS buffers back (as it does from the start); one with streams
// open keeps them.
template <class Stream>
void keep_tls_buffers(Stream& stream, bool keep) {
    if constexpr (std::is_same_v<Stream, TlsStream>) stream.keep_buffers(keep);
}

// Bytes the connection has at hand without waiting: a TLS stream's records already read; a plain
// one never waits here.
template <class Stream>
std::size_t read_at_once(Stream& stream, asio::mutable_buffer into, boost::system::error_code& error) {
    if constexpr (std::is_same_v<Stream, TlsStream>) return stream.read_now(into, error);
    error = asio::error::would_block;
    return 0;
}

bool hop_by_hop(std::string_view name) {
    return beast::iequals(name, "connection") || beast::iequals(name, "keep-alive") ||
           beast::iequals(name, "transfer-encoding") || beast::iequals(name, "proxy-connection") ||
           beast::iequals(name, "upgrade");
}

struct H2Stream {
    explicit H2Stream(std::int32_t stream_id) : id(stream_id) {}
    ~H2Stream() { buffered_everywhere -= static_cast<std::int64_t>(buffered()); }

    // Answer bytes the session hasn't taken yet.
    std::string_view waiting() const { return (held_by ? held : std::string_view(out)).substr(out_at); }
    // Those of them held in `out`, which count against the send buffers; a held file doesn't.
    std::size_t buffered() const { return held_by ? 0 : out.size() - out_at; }
    void taken(std::size_t n) {
        out_at += n;
        if (out_at < (held_by ? held.size() : out.size())) return;
        out.clear();
        held = {};
        held_by.reset();
        out_at = 0;
    }

    std::int32_t id;
    RequestHead head;
    std::size_t header_bytes = 0;
    bool too_large = false;  // past the header limit: answered 431 without the pipeline
    bool started = false;

    std::string in;  // body bytes received, bounded by the stream's window
    bool in_eof = false;
    bool discarding = false;  // the answer is sent whole; what is left of the upload is dropped
    std::size_t unconsumed = 0;           // received but not yet handed to the reader
    std::optional<Clock::time_point> waiting_body_since;
    Notify in_ready;

    std::string out;  // answer bytes not yet taken by the session
    // A cached file's bytes, sent from the cache in place of `out` while `held_by` keeps them.
    std::string_view held;
    std::shared_ptr<const void> held_by;
    std::size_t out_at = 0;
    bool out_eof = false;
    bool deferred = false;
    Notify out_drained;
    Clock::time_point out_moved{};  // when waiting answer bytes last went out, or began to wait

    bool closed = false;
    bool resetting = false;  // a reset of ours is on its way
    // The request's task; cancelling it aborts whatever upstream work it awaits.
    asio::cancellation_signal cancel;
    bool running = false;
    bool cancelled = false;
};

template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
public:
    Connection(Stream& stream, const ConnectionContext& context) : stream_(stream), context_(context) {}
    ~Connection() {
        if (session_) nghttp2_session_del(session_);
    }

    asio::awaitable<void> run(beast::flat_buffer& initial);

    // For the streams' body sources and sinks.
    // The writer asks the session for frames until it has none, and again after each write: only
    // a writer that waits needs waking, once however many streams moved since.
    void kick() {
        if (!writer_waiting_ || writer_woken_) return;
        writer_woken_ = true;
        kick_.notify_one();
    }
    nghttp2_session* session() { return session_; }
    std::size_t& waiting_out() { return waiting_out_; }
    bool closing() const { return closing_; }
    const ListenerLimits& limits() const { return context_.limits; }

private:
    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                         const std::uint8_t* value, std::size_t value_length, std::uint8_t flags, void* self);
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int on_data_chunk(nghttp2_session*, std::uint8_t flags, std::int32_t stream_id, const std::uint8_t* data,
                             std::size_t length, void* self);
    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* self);
    static int send_data(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* frame_head, std::size_t length,
                         nghttp2_data_source* source, void* self);

    bool open_session();
    void start_stream(std::shared_ptr<H2Stream> stream);
    asio::awaitable<void> serve_stream(std::shared_ptr<Connection> self, std::shared_ptr<H2Stream> stream);
    asio::awaitable<void> write_loop(std::shared_ptr<Connection> self);
    asio::awaitable<void> watchdog(std::shared_ptr<Connection> self);
    void close_socket();
    void task_done();
    void cancel(const std::shared_ptr<H2Stream>& stream);
    void count_reset();
    void refuse_too_large(H2Stream& stream);

    Stream& stream_;
    const ConnectionContext& context_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, std::shared_ptr<H2Stream>> streams_;
    Notify kick_;
    bool writer_waiting_ = false;
    bool writer_woken_ = false;
    Notify tasks_done_;
    int live_tasks_ = 0;
    bool closing_ = false;
    std::size_t waiting_out_ = 0;
    std::string batch_;  // bytes for the next write to the client
    Clock::time_point last_activity_ = Clock::now();
    std::optional<Clock::time_point> write_since_;
    bool any_stream_ = false;
    asio::steady_timer* alarm_ = nullptr;
    std::uint64_t resets_ = 0;     // streams the client reset
    std::uint64_t completed_ = 0;  // answers sent whole
};

template <class Stream>
class Body final : public BodySource {
public:
    Body(std::shared_ptr<Connection<Stream>> connection, std::shared_ptr<H2Stream> stream, const http::fields& headers)
        : c_(std::move(connection)), s_(std::move(stream)) {
        if (auto length = headers.find(http::field::content_length); length != headers.end()) {
            has_length_ = true;
            std::uint64_t n = 0;
            const auto text = length->value();
            if (std::from_chars(text.data(), text.data() + text.size(), n).ec == std::errc()) length_ = n;
        }
    }

    asio::awaitable<Result<std::string_view>> read(std::size_t max) override {
        max = std::min(max, piece_size);
        while (s_->in.empty()) {
            if (s_->in_eof) co_return std::string_view();
            if (s_->closed) co_return fail("the client reset the request");
            s_->waiting_body_since = Clock::now();
            co_await s_->in_ready.wait();
            s_->waiting_body_since.reset();
        }
        const std::size_t n = std::min(max, s_->in.size());
        if (!piece_) piece_ = std::make_unique<char[]>(piece_size);
        std::copy_n(s_->in.data(), n, piece_.get());
        s_->in.erase(0, n);
        s_->unconsumed -= n;
        if (!s_->closed) {
            nghttp2_session_consume(c_->session(), s_->id, n);
            c_->kick();
        }
        read_ += n;
        if (read_ > limit) co_return fail(std::string(body_too_large));
        co_return std::string_view(piece_.get(), n);
    }

    std::optional<std::uint64_t> declared_length() const override {
        if (!has_length_) {
            if (s_->in_eof && s_->in.empty() && read_ == 0) return 0;
            return std::nullopt;
        }
        return length_;
    }

private:
    std::shared_ptr<Connection<Stream>> c_;
    static constexpr std::size_t piece_size = 16 * 1024;

    std::shared_ptr<H2Stream> s_;
    std::unique_ptr<char[]> piece_;  // made at the first read: most requests have no body
    std::uint64_t read_ = 0;
    bool has_length_ = false;
    std::optional<std::uint64_t> length_;
};

template <class Stream>
class Sink final : public AnswerSink {
public:
    Sink(std::shared_ptr<Connection<Stream>> connection, std::shared_ptr<H2Stream> stream, bool head_request)
        : c_(std::move(connection)), s_(std::move(stream)), head_request_(head_request) {}

    asio::awaitable<Status> head(AnswerHead head) override {
        if (head_sent_) co_return fail("the answer's head was sent already");
        if (head.status < 200) co_return Status{};  // interim answers aren't relayed
        if (s_->closed) co_return fail("the client reset the request");
        head_sent_ = true;
        no_body_ = head_request_ || head.status == 204 || head.status == 304;

        std::vector<nghttp2_nv> nva;
        const std::string status = std::to_string(head.status);
        // Every lowered name goes into one buffer, sized first so that views into it stay put.
        std::size_t count = 0, name_bytes = 0;
        for (const auto& field : head.headers) {
            ++count;
            name_bytes += field.name_string().size();
        }
        std::string names;
        names.reserve(name_bytes);
        nva.reserve(count + 2);
        auto add = [&nva](std::string_view name, std::string_view value) {
            nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                           reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                           NGHTTP2_NV_FLAG_NONE});
        };
        add(":status", status);
        for (const auto& field : head.headers) {
            if (hop_by_hop(field.name_string())) continue;
            const std::size_t at = names.size();
            for (const char ch : field.name_string()) names += ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
            add(std::string_view(names).substr(at), field.value());
        }
        if (head.headers.find(http::field::date) == head.headers.end()) add("date", http_date_now());

        nghttp2_data_provider provider{};
        provider.source.ptr = s_.get();
        provider.read_callback = &Sink::read_body;
        if (nghttp2_submit_response(c_->session(), s_->id, nva.data(), nva.size(), no_body_ ? nullptr : &provider) != 0)
            co_return fail("couldn't send the answer's head");
        c_->kick();
        co_return Status{};
    }

    asio::awaitable<Status> write(std::string_view piece) override {
        if (!head_sent_ || ended_) co_return fail("write outside an answer");
        if (no_body_ || piece.empty()) co_return Status{};
        for (;;) {
            if (s_->closed || c_->closing()) co_return fail("the client reset the request");
            const std::size_t waiting = s_->waiting().size();
            if (waiting == 0) break;
            if (!s_->held_by && waiting + piece.size() <= stream_send_buffer && c_->waiting_out() < connection_send_buffer &&
                buffered_everywhere.load() < total_send_buffer)
                break;
            co_await s_->out_drained.wait();
        }
        if (s_->waiting().empty()) s_->out_moved = Clock::now();
        s_->out.append(piece);
        c_->waiting_out() += piece.size();
        buffered_everywhere += static_cast<std::int64_t>(piece.size());
        resume();
        co_return Status{};
    }

    // A cached file goes out from the cache: its bytes aren't copied into the stream's buffer.
    asio::awaitable<Status> write_file(const FileBody& file) override {
        if (!file.kept || file.bytes.empty() || !head_sent_ || ended_ || no_body_ || !s_->waiting().empty())
            co_return co_await AnswerSink::write_file(file);
        if (s_->closed || c_->closing()) co_return fail("the client reset the request");
        s_->held = file.bytes;
        s_->held_by = file.kept;
        s_->out_moved = Clock::now();
        resume();
        co_return Status{};
    }

    asio::awaitable<Status> end() override {
        if (!head_sent_ || ended_) co_return fail("end outside an answer");
        ended_ = true;
        if (s_->closed) co_return fail("the client reset the request");
        s_->out_eof = true;
        resume();
        co_return Status{};
    }

private:
    void resume() {
        if (s_->deferred) {
            s_->deferred = false;
            nghttp2_session_resume_data(c_->session(), s_->id);
        }
        c_->kick();
    }

    // Only sizes the frame: the bytes go from the stream's buffer straight into the connection's
    // batch when the session sends it (send_data below), not through the session's own buffer.
    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t length, std::uint32_t* flags,
                             nghttp2_data_source* source, void*) {
        auto* stream = static_cast<H2Stream*>(source->ptr);
        const std::size_t waiting = stream->waiting().size();
        const std::size_t n = std::min(length, waiting);
        const bool last = stream->out_eof && n == waiting;
        if (n == 0 && !last) {
            stream->deferred = true;
            return NGHTTP2_ERR_DEFERRED;
        }
        *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
        if (last) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    std::shared_ptr<Connection<Stream>> c_;
    std::shared_ptr<H2Stream> s_;
    bool head_request_;
    bool no_body_ = false;
};

template <class Stream>
Connection<Stream>* self_of(void* user_data) {
    return static_cast<Connection<Stream>*>(user_data);
}

template <class Stream>
int Connection<Stream>::on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto* self = self_of<Stream>(user_data);
    auto stream = std::make_shared<H2Stream>(frame->hd.stream_id);
    nghttp2_session_set_stream_user_data(session, frame->hd.stream_id, stream.get());
    self->streams_[frame->hd.stream_id] = std::move(stream);
    self->any_stream_ = true;
    if (self->streams_.size() == 1) keep_tls_buffers(self->stream_, true);
    self->context_.watch->idle(false);
    return 0;
}

template <class Stream>
int Connection<Stream>::on_header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
                                  std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                                  std::uint8_t, void*) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    auto* stream = static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
    if (!stream || stream->started) return 0;  // trailers are dropped
    stream->header_bytes += name_length + value_length + 32;
    if (stream->header_bytes > max_header_list) stream->too_large = true;
    if (stream->too_large) return 0;
    const std::string_view n(reinterpret_cast<const char*>(name), name_length);
    const std::string_view v(reinterpret_cast<const char*>(value), value_length);
    auto& head = stream->head;
    if (n == ":method") {
        head.method_text = std::string(v);
        head.method = http::string_to_verb(v);
    } else if (n == ":path") {
        head.target = std::string(v);
    } else if (n == ":authority") {
        head.authority = std::string(v);
    } else if (!n.starts_with(':')) {
        head.headers.insert(n, v);
    }
    return 0;
}

template <class Stream>
int Connection<Stream>::on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    auto* self = self_of<Stream>(user_data);
    self->last_activity_ = Clock::now();
    if (frame->hd.type == NGHTTP2_RST_STREAM) self->count_reset();
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto* raw = static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
    if (!raw) return 0;
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
        raw->in_eof = true;
        raw->in_ready.notify_one();
    }
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST && !raw->started) {
        raw->started = true;
        if (raw->too_large) {
            self->refuse_too_large(*raw);
            return 0;
        }
        auto found = self->streams_.find(frame->hd.stream_id);
        if (found != self->streams_.end()) self->start_stream(found->second);
    }
    return 0;
}

// An answer sent whole while the client still uploads: the rest of the upload is read and
// dropped, for as long as the watchdog lets a body take. A reset here would reach some clients
// before they have read the answer.
template <class Stream>
int Connection<Stream>::on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) || !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
        return 0;
    auto* self = self_of<Stream>(user_data);
    auto found = self->streams_.find(frame->hd.stream_id);
    if (found == self->streams_.end() || found->second->in_eof || found->second->closed) return 0;
    auto& stream = *found->second;
    stream.discarding = true;
    stream.waiting_body_since = Clock::now();
    if (stream.unconsumed > 0) nghttp2_session_consume(session, stream.id, stream.unconsumed);
    stream.unconsumed = 0;
    stream.in.clear();
    self->kick();
    return 0;
}

template <class Stream>
int Connection<Stream>::on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                                      const std::uint8_t* data, std::size_t length, void*) {
    auto* stream = static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session, stream_id));
    if (!stream) {
        nghttp2_session_consume_connection(session, length);
        return 0;
    }
    if (stream->discarding) {
        nghttp2_session_consume(session, stream_id, length);
        return 0;
    }
    stream->in.append(reinterpret_cast<const char*>(data), length);
    stream->unconsumed += length;
    stream->in_ready.notify_one();
    return 0;
}

template <class Stream>
int Connection<Stream>::on_stream_close(nghttp2_session* session, std::int32_t stream_id, std::uint32_t,
                                        void* user_data) {
    auto* self = self_of<Stream>(user_data);
    auto found = self->streams_.find(stream_id);
    if (found == self->streams_.end()) return 0;
    auto& stream = *found->second;
    stream.closed = true;
    // Closed before its answer was complete: reset by the client, or by the watchdog.
    if (!stream.out_eof) self->cancel(found->second);
    // Body bytes nobody will read still count against the connection's window.
    if (stream.unconsumed > 0) nghttp2_session_consume_connection(session, stream.unconsumed);
    stream.unconsumed = 0;
    self->waiting_out_ -= stream.buffered();
    stream.in_ready.notify_waiters();
    stream.out_drained.notify_waiters();
    self->streams_.erase(found);
    if (self->streams_.empty()) {
        keep_tls_buffers(self->stream_, false);
        self->context_.watch->idle(true);
    }
    return 0;
}

template <class Stream>
int Connection<Stream>::send_data(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* frame_head,
                                  std::size_t length, nghttp2_data_source* source, void* user_data) {
    auto* self = self_of<Stream>(user_data);
    auto& stream = *static_cast<H2Stream*>(source->ptr);
    auto& batch = self->batch_;
    batch.append(reinterpret_cast<const char*>(frame_head), 9);
    const std::size_t padding = frame->data.padlen;
    if (padding > 0) batch += static_cast<char>(padding - 1);
    batch.append(stream.waiting().substr(0, length));
    if (padding > 1) batch.append(padding - 1, '\0');
    if (!stream.held_by) {
        self->waiting_out_ -= length;
        buffered_everywhere -= static_cast<std::int64_t>(length);
    }
    stream.taken(length);
    if (length > 0) {
        stream.out_moved = Clock::now();
        stream.out_drained.notify_one();
    }
    return 0;
}

template <class Stream>
bool Connection<Stream>::open_session() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Connection::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Connection::on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Connection::on_frame_recv);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &Connection::on_frame_send);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Connection::on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Connection::on_stream_close);
    nghttp2_session_callbacks_set_send_data_callback(callbacks, &Connection::send_data);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // Windows open as the reader takes bytes, so a client can't send faster than a site reads.
    nghttp2_option_set_no_auto_window_update(option, 1);
    nghttp2_option_set_max_deflate_dynamic_table_size(option, 4096);
    const int made = nghttp2_session_server_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0) return false;
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, max_streams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(window_size)},
        {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, max_frame_size},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(max_header_list)},
    };
    if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) return false;
    return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, window_size) == 0;
}

template <class Stream>
void Connection<Stream>::start_stream(std::shared_ptr<H2Stream> stream) {
    ++live_tasks_;
    stream->running = true;
    auto work = serve_stream(this->shared_from_this(), stream);
    auto slot = stream->cancel.slot();
    // The signal lives as long as the task's handler, which outlives the task.
    auto ended = [kept = std::move(stream)](std::exception_ptr) {};
    asio::co_spawn(stream_.get_executor(), std::move(work), asio::bind_cancellation_slot(slot, std::move(ended)));
}

template <class Stream>
void Connection<Stream>::refuse_too_large(H2Stream& stream) {
    static const std::string status = "431";
    const std::string date(http_date_now());
    const nghttp2_nv nva[] = {
        {reinterpret_cast<std::uint8_t*>(const_cast<char*>(":status")),
         reinterpret_cast<std::uint8_t*>(const_cast<char*>(status.data())), 7, status.size(), NGHTTP2_NV_FLAG_NONE},
        {reinterpret_cast<std::uint8_t*>(const_cast<char*>("date")),
         reinterpret_cast<std::uint8_t*>(const_cast<char*>(date.data())), 4, date.size(), NGHTTP2_NV_FLAG_NONE},
    };
    stream.out_eof = true;
    // Nobody reads the rest of its upload: on_frame_send resets the stream once this is sent.
    nghttp2_submit_response(session_, stream.id, nva, std::size(nva), nullptr);
    kick();
}

template <class Stream>
void Connection<Stream>::cancel(const std::shared_ptr<H2Stream>& stream) {
    if (!stream->running || stream->cancelled) return;
    stream->cancelled = true;
    // Not from inside the session's callbacks: the task may touch the session as it ends.
    asio::post(stream_.get_executor(), [stream] {
        if (stream->running) stream->cancel.emit(asio::cancellation_type::terminal);
    });
}

// Resetting a stream costs the client one frame and cost the site a request: a connection that
// resets far more streams than it lets finish is closed.
template <class Stream>
void Connection<Stream>::count_reset() {
    ++resets_;
    if (closing_ || resets_ <= context_.limits.stream_resets || resets_ <= 2 * completed_) return;
    log::warn(target, "http/2 connection reset too many streams",
              {{"client", context_.peer_address}, {"resets", resets_}, {"completed", completed_}});
    nghttp2_session_terminate_session(session_, NGHTTP2_ENHANCE_YOUR_CALM);
    closing_ = true;
    kick();
}

template <class Stream>
asio::awaitable<void> Connection<Stream>::serve_stream(std::shared_ptr<Connection> self, std::shared_ptr<H2Stream> stream) {
    ProxyRequest request;
    request.head = std::move(stream->head);
    request.head.version = 20;
    request.facts = request_facts(context_, request.head.headers);
    request.body = std::make_unique<Body<Stream>>(self, stream, request.head.headers);
    request.body->limit = context_.limits.body_limit;
    Sink<Stream> sink(self, stream, request.head.method == http::verb::head);
    try {
        co_await site_proxy_request(context_.state, std::move(request), sink);
    } catch (const std::exception& e) {
        log::debug(target, "connection ended with an error", {{"error", e.what()}});
    }
    stream->running = false;
    if (sink.ended()) ++completed_;
    // An answer that ended resets an unfinished upload once it is sent (on_frame_send).
    if (!stream->closed && !closing_ && !sink.ended()) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_INTERNAL_ERROR);
        kick();
    }
    task_done();
}

template <class Stream>
void Connection<Stream>::task_done() {
    if (--live_tasks_ == 0) tasks_done_.notify_one();
}

template <class Stream>
void Connection<Stream>::close_socket() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).socket().close(ignored);
}

template <class Stream>
asio::awaitable<void> Connection<Stream>::write_loop(std::shared_ptr<Connection> /*kept alive*/) {
    auto& batch = batch_;
    batch.reserve(write_batch);
    for (;;) {
        while (batch.size() < write_batch) {
            const std::uint8_t* data = nullptr;
            const ssize_t n = nghttp2_session_mem_send(session_, &data);
            if (n < 0) {
                closing_ = true;
                break;
            }
            if (n == 0) break;
            batch.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        }
        if (batch.empty()) {
            if (closing_ || (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))) break;
            writer_waiting_ = true;
            writer_woken_ = false;
            co_await kick_.wait();
            writer_waiting_ = false;
            continue;
        }
        boost::system::error_code ec;
        auto rest = write_at_once(stream_, asio::buffer(batch), ec);
        if (!ec && (asio::buffer_size(rest) > 0 || sending(stream_))) {
            write_since_ = Clock::now();
            std::tie(ec, std::ignore) = co_await asio::async_write(stream_, rest, as_tuple(use_awaitable));
            write_since_.reset();
        }
        batch.clear();
        if (ec) {
            closing_ = true;
            break;
        }
    }
    // Nothing more will be sent: the reader stops too.
    closing_ = true;
    close_socket();
    task_done();
}

template <class Stream>
asio::awaitable<void> Connection<Stream>::watchdog(std::shared_ptr<Connection> /*kept alive*/) {
    const auto& limits = context_.limits;
    const auto tick = std::clamp<std::chrono::milliseconds>(limits.idle / 4, std::chrono::milliseconds(50),
                                                            std::chrono::milliseconds(1000));
    asio::steady_timer timer(stream_.get_executor());
    alarm_ = &timer;
    while (!closing_) {
        timer.expires_after(tick);
        co_await timer.async_wait(as_tuple(use_awaitable));
        if (closing_) break;
        const auto now = Clock::now();
        const auto idle_limit = context_.watch->near_cap() ? std::min(limits.idle, limits.idle_near_cap) : limits.idle;
        const auto quiet = any_stream_ ? idle_limit : std::min(limits.first_head, idle_limit);
        const bool idle = streams_.empty() && now - last_activity_ > quiet;
        const bool stalled = write_since_ && now - *write_since_ > limits.write;
        if (idle || stalled) {
            closing_ = true;
            close_socket();
            kick();
            break;
        }
        for (auto& [id, stream] : streams_) {
            // A client that keeps its window shut holds the answer, and the site's work, for ever.
            const bool send_stalled = !stream->waiting().empty() && now - stream->out_moved > limits.write;
            if (!stream->resetting &&
                (send_stalled || (stream->waiting_body_since && now - *stream->waiting_body_since > limits.body_read))) {
                stream->resetting = true;
                nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
                kick();
            }
        }
    }
    alarm_ = nullptr;
    task_done();
}

template <class Stream>
asio::awaitable<void> Connection<Stream>::run(beast::flat_buffer& initial) {
    if (!open_session()) co_return;
    // Closing an idle connection to make room cancels this task: its reads end, the streams'
    // tasks are waited for all the same.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto self = this->shared_from_this();
    live_tasks_ = 2;
    asio::co_spawn(stream_.get_executor(), write_loop(self), asio::detached);
    asio::co_spawn(stream_.get_executor(), watchdog(self), asio::detached);

    std::array<char, 16 * 1024> piece;
    auto feed = [this](const char* data, std::size_t size) {
        const auto used = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(data), size);
        if (used < 0) {
            log::debug(target, "connection ended with an error", {{"error", nghttp2_strerror(static_cast<int>(used))}});
            return false;
        }
        kick();
        return true;
    };
    bool reading = true;
    for (auto buffer : beast::buffers_range(initial.data())) {
        if (!feed(static_cast<const char*>(buffer.data()), buffer.size())) reading = false;
    }
    initial.consume(initial.size());
    while (reading && !closing_ && (nghttp2_session_want_read(session_) || nghttp2_session_want_write(session_))) {
        const auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) break;
        boost::system::error_code ec;
        std::size_t n = read_at_once(stream_, asio::buffer(piece), ec);
        if (ec == asio::error::would_block) std::tie(ec, n) = co_await stream_.async_read_some(asio::buffer(piece), as_tuple(use_awaitable));
        if (ec) {
            if (ec != asio::error::eof && ec != asio::error::operation_aborted && ec != asio::ssl::error::stream_truncated &&
                ec != asio::error::bad_descriptor)
                log::debug(target, "connection ended with an error", {{"error", ec.message()}});
            break;
        }
        last_activity_ = Clock::now();
        if (!feed(piece.data(), n)) break;
    }
    // Let the writer send what is left (a GOAWAY among it), then end every stream.
    co_await asio::this_coro::reset_cancellation_state();
    kick();
    for (auto& [id, stream] : streams_) {
        stream->closed = true;
        stream->in_ready.notify_waiters();
        stream->out_drained.notify_waiters();
        cancel(stream);
    }
    closing_ = true;
    kick();
    if (alarm_) alarm_->cancel();
    while (live_tasks_ > 0) co_await tasks_done_.wait();
}

} // namespace

template <class Stream>
asio::awaitable<void> serve_http2(Stream& stream, beast::flat_buffer& buffer, const ConnectionContext& context) {
    auto connection = std::make_shared<Connection<Stream>>(stream, context);
    co_await connection->run(buffer);
}

template asio::awaitable<void> serve_http2<PlainStream>(PlainStream&, beast::flat_buffer&, const ConnectionContext&);
template asio::awaitable<void> serve_http2<TlsStream>(TlsStream&, beast::flat_buffer&, const ConnectionContext&);

} // namespace wyvel::proxy
