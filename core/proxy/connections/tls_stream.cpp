#include "core/proxy/connections/tls_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/socket.h>

namespace wyvel::proxy {

constexpr std::size_t record = 16 * 1024;  // the most plaintext a TLS record holds
// What Asio reads for us while the socket is waited on: most requests fit it, and past it
// OpenSSL reads the socket itself.
constexpr std::size_t fill_size = 4096;
// Records of a few small answers.
constexpr std::size_t kept_out = 32 * 1024;

// Reads go straight to the socket; writes only append to the stream's records.
struct TlsStreamBio {
    static TlsStream& of(BIO* bio) { return *static_cast<TlsStream*>(BIO_get_data(bio)); }

    static int read(BIO* bio, char* data, std::size_t size, std::size_t* got) {
        auto& s = of(bio);
        BIO_clear_retry_flags(bio);
        *got = 0;
        if (s.in_at_ < s.in_end_) {
            *got = std::min(size, s.in_end_ - s.in_at_);
            std::memcpy(data, s.in_.get() + s.in_at_, *got);
            s.in_at_ += *got;
            return 1;
        }
        if (s.eof_) return 0;
        if (s.drained_) {
            BIO_set_retry_read(bio);
            return 0;
        }
        const ssize_t n = ::recv(s.next_.socket().native_handle(), data, size, MSG_DONTWAIT);
        if (n > 0) {
            *got = static_cast<std::size_t>(n);
            s.drained_ = *got < size;
            return 1;
        }
        if (n == 0) {
            s.eof_ = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            s.drained_ = errno != EINTR;
            BIO_set_retry_read(bio);
        } else {
            s.socket_errno_ = errno;
        }
        return 0;
    }

    static int write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
        of(bio).out_.append(data, size);
        *written = size;
        return 1;
    }

    static long control(BIO* bio, int command, long, void*) {
        switch (command) {
        case BIO_CTRL_FLUSH: return 1;  // sent by the stream's own writes
        case BIO_CTRL_EOF: return of(bio).eof_ ? 1 : 0;
        default: return 0;
        }
    }

    static int create(BIO* bio) {
        BIO_set_init(bio, 1);
        return 1;
    }

    static BIO_METHOD* method() {
        static BIO_METHOD* const made = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "client connection");
            if (!m || BIO_meth_set_read_ex(m, read) != 1 || BIO_meth_set_write_ex(m, write) != 1 ||
                BIO_meth_set_ctrl(m, control) != 1 || BIO_meth_set_create(m, create) != 1)
                throw std::runtime_error("couldn't make the TLS connection's I/O method");
            return m;
        }();
        return made;
    }
};

TlsStream::TlsStream(next_layer_type next, SSL_CTX* context) : next_(std::move(next)), ssl_(SSL_new(context)) {
    BIO* bio = ssl_ ? BIO_new(TlsStreamBio::method()) : nullptr;
    if (!bio) {
        SSL_free(ssl_);
        throw std::runtime_error("couldn't start a TLS connection");
    }
    BIO_set_data(bio, this);
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_accept_state(ssl_);
    // Records after the first of one read wait in OpenSSL's buffer, not in the socket, for the next.
    SSL_set_read_ahead(ssl_, 1);
    SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_AUTO_RETRY);
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

void TlsStream::keep_buffers(bool keep) {
    keep_ = keep;
    if (keep) {
        SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
        return;
    }
    SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    if (!sending()) trim_out();
}

// Freeing and making again a large buffer for every answer cost more than its copy: only one
// past what small answers need goes back.
void TlsStream::trim_out() {
    if (out_.capacity() > kept_out) out_ = std::string();
}

asio::mutable_buffer TlsStream::fill_space() {
    if (!in_) {
        in_ = std::make_unique_for_overwrite<char[]>(fill_size);
        in_size_ = fill_size;
    }
    in_at_ = in_end_ = 0;
    return asio::buffer(in_.get(), in_size_);
}

void TlsStream::filled(std::size_t n, boost::system::error_code& error) {
    in_end_ = n;
    drained_ = n < in_size_;
    // OpenSSL tells an end without close_notify from one after it.
    if (error == asio::error::eof) {
        eof_ = true;
        error = {};
    }
}

boost::system::error_code TlsStream::failure(int ssl_error) {
    const unsigned long queued = ERR_get_error();
    switch (ssl_error) {
    case SSL_ERROR_ZERO_RETURN: return asio::error::eof;  // the client's close_notify
    case SSL_ERROR_WANT_READ: return asio::error::would_block;
    case SSL_ERROR_SYSCALL:
        if (socket_errno_ != 0) return {socket_errno_, boost::system::system_category()};
        if (queued == 0) return asio::ssl::error::stream_truncated;  // the socket ended mid-record
        break;
    default: break;
    }
    if (queued == 0) return asio::error::connection_aborted;
    if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return asio::ssl::error::stream_truncated;
    return {static_cast<int>(queued), asio::error::get_ssl_category()};
}

std::size_t TlsStream::read_now(asio::mutable_buffer into, boost::system::error_code& error) {
    error = {};
    if (into.size() == 0) return 0;
    ERR_clear_error();
    std::size_t got = 0;
    const int result = SSL_read_ex(ssl_, into.data(), into.size(), &got);
    if (result == 1) {
        boost::system::error_code ignored;
        if (sending() && !writing_) flush_now(ignored);
        return got;
    }
    error = failure(SSL_get_error(ssl_, result));
    return 0;
}

void TlsStream::encrypt(const char* data, std::size_t size, boost::system::error_code& error) {
    if (size == 0) return;
    ERR_clear_error();
    std::size_t written = 0;
    const int result = SSL_write_ex(ssl_, data, size, &written);
    if (result == 1 && written == size) return;
    error = failure(SSL_get_error(ssl_, result));
    // Our writes never wait for the client: a handshake message could only want its bytes.
    if (error == asio::error::would_block) error = asio::error::connection_aborted;
}

// Room for the records at once: growing by doubling would copy a large answer's records again and again.
void TlsStream::reserve(std::size_t plaintext) {
    constexpr std::size_t per_record = 64;  // header, nonce, tag and padding, with room to spare
    out_.reserve(out_.size() + plaintext + (plaintext / record + 2) * per_record);
}

void TlsStream::add(const char* data, std::size_t size, std::size_t left, boost::system::error_code& error) {
    while (size > 0 && !error) {
        if (staged_.empty() && (size >= record || size == left)) {
            // Whole records, or the write's last bytes, need no copy first.
            const std::size_t direct = size == left ? size : size - size % record;
            encrypt(data, direct, error);
            data += direct;
            size -= direct;
            left -= direct;
            continue;
        }
        if (staged_.empty()) staged_.reserve(std::min(left, record));
        const std::size_t n = std::min(size, record - staged_.size());
        staged_.append(data, n);
        data += n;
        size -= n;
        left -= n;
        if (staged_.size() == record) seal_staged(error);
    }
}

void TlsStream::seal_staged(boost::system::error_code& error) {
    if (staged_.empty()) return;
    encrypt(staged_.data(), staged_.size(), error);
    staged_.clear();
}

bool TlsStream::flush_now(boost::system::error_code& error) {
    while (sending()) {
        const ssize_t n = ::send(next_.socket().native_handle(), out_.data() + sent_, out_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        error = n < 0 ? boost::system::error_code(errno, boost::system::system_category()) : asio::error::connection_aborted;
        return false;
    }
    out_.clear();
    sent_ = 0;
    if (!keep_) trim_out();
    return true;
}

asio::awaitable<boost::system::error_code> TlsStream::handshake() {
    auto& socket = next_.socket();
    for (;;) {
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl_);
        const auto failed = result == 1 ? boost::system::error_code() : failure(SSL_get_error(ssl_, result));
        // The client hears why it was refused where the socket takes the alert.
        boost::system::error_code sending_failed;
        while (!flush_now(sending_failed) && !sending_failed && (!failed || failed == asio::error::would_block)) {
            auto [waited] = co_await socket.async_wait(asio::socket_base::wait_write, asio::as_tuple(asio::use_awaitable));
            if (waited) co_return waited;
        }
        if (failed != asio::error::would_block) co_return failed;
        if (sending_failed) co_return sending_failed;
        auto [read_failed, n] = co_await socket.async_read_some(fill_space(), asio::as_tuple(asio::use_awaitable));
        filled(n, read_failed);
        if (read_failed) co_return read_failed;
    }
}

} // namespace wyvel::proxy
