#include "core/proxy/testing/recorded_answer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace wyvel::proxy::testing {

std::string RecordedAnswer::header(std::string_view name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : std::string(found->value());
}

std::string RecordedAnswer::title() const {
    auto from = body.find("<title>");
    auto to = body.find(" | Quenlo</title>");
    if (from == std::string::npos || to == std::string::npos) return {};
    return body.substr(from + 7, to - from - 7);
}

asio::awaitable<Status> RecordingSink::head(AnswerHead head) {
    head_sent_ = into_.head_sent = true;
    into_.status = head.status;
    into_.headers = std::move(head.headers);
    co_return Status{};
}

asio::awaitable<Status> RecordingSink::write(std::string_view piece) {
    into_.body.append(piece);
    co_return Status{};
}

asio::awaitable<Status> RecordingSink::end() {
    ended_ = into_.ended = true;
    co_return Status{};
}

RecordedAnswer record(std::function<asio::awaitable<void>(AnswerSink&)> serve) {
    RecordedAnswer answer;
    asio::io_context io;
    auto run = [&answer, serve = std::move(serve)]() -> asio::awaitable<void> {
        RecordingSink sink(answer);
        co_await serve(sink);
    };
    asio::co_spawn(io, run(), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
    io.run();
    return answer;
}

ProxyRequest request_for(std::string host, std::string target, http::verb method, std::string body) {
    ProxyRequest request;
    request.head.method = method;
    request.head.method_text = std::string(http::to_string(method));
    request.head.target = std::move(target);
    if (!host.empty()) request.head.headers.set(http::field::host, host);
    request.body = buffered_body(std::move(body));
    request.facts.client_address = "127.0.0.1";
    return request;
}

sites::Site site_record(std::string name, std::filesystem::path folder, sites::SiteKind kind) {
    sites::Site site;
    site.domain = name + ".test";
    site.name = std::move(name);
    site.folder = std::move(folder);
    site.kind = std::move(kind);
    return site;
}

} // namespace wyvel::proxy::testing
