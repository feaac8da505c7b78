#include "core/proxy/exchange.hpp"

#include "core/base/error.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace wyvel::proxy {
namespace {

class Buffered final : public BodySource {
public:
    explicit Buffered(std::string bytes) : bytes_(std::move(bytes)) {}

    asio::awaitable<Result<std::string_view>> read(std::size_t max) override {
        if (bytes_.size() > limit) co_return fail(std::string(body_too_large));
        std::string_view rest = std::string_view(bytes_).substr(at_);
        rest = rest.substr(0, max);
        at_ += rest.size();
        co_return rest;
    }
    std::optional<std::uint64_t> declared_length() const override { return bytes_.size(); }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

} // namespace

std::unique_ptr<BodySource> buffered_body(std::string bytes) { return std::make_unique<Buffered>(std::move(bytes)); }

asio::awaitable<Status> AnswerSink::write_file(const FileBody& file) {
    if (file.fd < 0 || !file.bytes.empty()) {
        if (file.bytes.empty()) co_return Status{};
        co_return co_await write(file.bytes);
    }
    std::array<char, 32 * 1024> piece;
    std::uint64_t at = 0;
    while (at < file.length) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(file.length - at, piece.size()));
        const ssize_t got = ::pread(file.fd, piece.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            const int error = got == 0 ? ENODATA : errno;
            co_return fail(system_error("reading " + std::string(file.name), std::error_code(error, std::generic_category())));
        }
        at += static_cast<std::uint64_t>(got);
        if (auto written = co_await write(std::string_view(piece.data(), static_cast<std::size_t>(got))); !written)
            co_return written;
    }
    co_return Status{};
}

asio::awaitable<Status> SinkFilter::head(AnswerHead head) {
    head_sent_ = true;
    co_return co_await next_.head(std::move(head));
}

asio::awaitable<Status> SinkFilter::write(std::string_view piece) { co_return co_await next_.write(piece); }

asio::awaitable<Status> SinkFilter::end() {
    ended_ = true;
    co_return co_await next_.end();
}

asio::awaitable<Status> send_answer(AnswerSink& sink, AnswerHead head, std::string body) {
    head.headers.set(http::field::content_length, std::to_string(body.size()));
    if (auto sent = co_await sink.head(std::move(head)); !sent) co_return sent;
    if (!body.empty()) {
        if (auto written = co_await sink.write(body); !written) co_return written;
    }
    co_return co_await sink.end();
}

} // namespace wyvel::proxy
