#include "core/proxy/exchange.hpp"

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
