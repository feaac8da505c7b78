#pragma once
// TLS on a client's connection. OpenSSL reads the socket itself and writes its records into a
// buffer of ours, so the records of one answer leave in one send, and a read or a write the
// socket can take at once costs neither a copy through a stream's fixed buffers nor a turn of the
// loop.

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>  // the errors its reads end with
#include <boost/beast/core/tcp_stream.hpp>
#include <openssl/types.h>

#include <algorithm>
#include <memory>
#include <string>

namespace wyvel::proxy {

namespace asio = boost::asio;

class TlsStream {
public:
    using next_layer_type = boost::beast::tcp_stream;
    using executor_type = next_layer_type::executor_type;

    // A server's side of the connection; `context` is shared, and must outlive this.
    TlsStream(next_layer_type next, SSL_CTX* context);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    executor_type get_executor() { return next_.get_executor(); }
    next_layer_type& next_layer() { return next_; }

    asio::awaitable<boost::system::error_code> handshake();

    // Decrypted bytes into `into`, as far as the socket has them now: 0 with `would_block` when
    // it has none.
    std::size_t read_now(asio::mutable_buffer into, boost::system::error_code& error);
    // How much of `buffers` was taken (up to a bound), made into records and sent as far as the
    // socket takes them; nothing is taken while records made before still wait for the socket.
    template <class Buffers>
    std::size_t write_now(const Buffers& buffers, boost::system::error_code& error) {
        if (!flush_now(error)) return 0;
        const std::size_t taken = seal(buffers, error);
        if (!error) flush_now(error);
        return error ? 0 : taken;
    }
    // Records made are waiting for the socket: an awaited write (of nothing, if need be) sends them.
    bool sending() const { return sent_ < out_.size(); }
    // An idle connection gives OpenSSL's buffers back, and ours past a small answer's; a busy one
    // keeps them, as making them again for every record costs more than the bytes held.
    void keep_buffers(bool keep);

    // For Beast's parsers and asio::async_write. Neither ends before it has waited on the socket
    // or gone through the loop, so a coroutine looping on them doesn't nest.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        const auto first = asio::buffer_sequence_begin(buffers);
        const auto into = first == asio::buffer_sequence_end(buffers) ? asio::mutable_buffer() : asio::mutable_buffer(*first);
        return asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(ReadOp{*this, into}, token,
                                                                                         next_.socket());
    }
    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            WriteOp<ConstBuffers>{*this, buffers}, token, next_.socket());
    }

private:
    enum class Step { start, fill, send, done };

    struct ReadOp {
        TlsStream& s;
        asio::mutable_buffer into;
        Step step = Step::start;
        boost::system::error_code result{};
        std::size_t got = 0;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t filled = 0) {
            if (step == Step::done) return self.complete(result, got);
            if (step == Step::fill) s.filled(filled, ec);
            if (ec) return self.complete(ec, std::size_t{0});
            // Records a read made (an answer to the client's key update) go first, unless a write sends them.
            if (s.sending() && !s.writing_ && !s.flush_now(ec) && !ec) return s.wait_write(std::move(self), step);
            if (!ec) got = s.read_now(into, ec);
            if (ec == asio::error::would_block) {
                if (s.sending() && !s.writing_) return s.wait_write(std::move(self), step);
                return s.fill(std::move(self), step);
            }
            result = ec;
            if (step != Step::start) return self.complete(result, got);
            step = Step::done;
            asio::post(s.get_executor(), std::move(self));
        }
    };

    template <class Buffers>
    struct WriteOp {
        TlsStream& s;
        Buffers buffers;
        Step step = Step::start;
        bool sealed = false;
        std::size_t taken = 0;
        boost::system::error_code result{};

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}) {
            if (step == Step::done) return self.complete(result, taken);
            s.writing_ = true;
            if (!ec) {
                while (s.flush_now(ec) && !sealed) {
                    sealed = true;
                    taken = s.seal(buffers, ec);
                    if (ec) break;
                }
                if (!ec && s.sending()) return s.wait_write(std::move(self), step);
            }
            s.writing_ = false;
            result = ec;
            if (ec) taken = 0;
            if (step != Step::start) return self.complete(result, taken);
            step = Step::done;
            asio::post(s.get_executor(), std::move(self));
        }
    };

    template <class Self>
    void wait_write(Self&& self, Step& step) {
        step = Step::send;
        next_.socket().async_wait(asio::socket_base::wait_write, std::move(self));
    }
    // Asio's own read, not a wait: a wait costs an epoll_ctl each, and after a short read Asio
    // knows the socket is empty and queues the next without trying it.
    template <class Self>
    void fill(Self&& self, Step& step) {
        step = Step::fill;
        next_.socket().async_read_some(fill_space(), std::move(self));
    }
    asio::mutable_buffer fill_space();
    void filled(std::size_t n, boost::system::error_code& error);

    // Plaintext into whole records where it can: small pieces gather into one record, not one each.
    template <class Buffers>
    std::size_t seal(const Buffers& buffers, boost::system::error_code& error) {
        const std::size_t total = std::min(asio::buffer_size(buffers), write_limit);
        reserve(total);
        std::size_t taken = 0;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && taken < total; ++it) {
            const asio::const_buffer piece(*it);
            const std::size_t n = std::min(piece.size(), total - taken);
            add(static_cast<const char*>(piece.data()), n, total - taken, error);
            if (error) return 0;
            taken += n;
        }
        seal_staged(error);
        return taken;
    }
    void reserve(std::size_t plaintext);
    // `size` bytes of the `left` this write still takes.
    void add(const char* data, std::size_t size, std::size_t left, boost::system::error_code& error);
    void seal_staged(boost::system::error_code& error);
    void encrypt(const char* data, std::size_t size, boost::system::error_code& error);
    // True once every record made is sent; false with no error when the socket took what it could.
    bool flush_now(boost::system::error_code& error);
    void trim_out();
    boost::system::error_code failure(int ssl_error);

    friend struct TlsStreamBio;

    // Plaintext one write takes: an answer of up to about 100 KB leaves in one send.
    static constexpr std::size_t write_limit = 128 * 1024;

    next_layer_type next_;
    SSL* ssl_ = nullptr;
    std::string staged_;  // plaintext short of a record, sealed at the end of each write
    std::string out_;     // records for the socket
    std::size_t sent_ = 0;
    bool keep_ = false;
    bool writing_ = false;  // a write is under way, and sends whatever records wait
    // Bytes Asio read for us, handed to OpenSSL before the socket is read again.
    std::unique_ptr<char[]> in_;
    std::size_t in_size_ = 0, in_at_ = 0, in_end_ = 0;
    bool drained_ = false;  // the socket's last read came up short: it has nothing more for now
    bool eof_ = false;
    int socket_errno_ = 0;
};

} // namespace wyvel::proxy
