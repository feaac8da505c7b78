#include "core/proxy/in_process.hpp"

#include "core/proxy/pipeline.hpp"
#include "core/proxy/monitoring/request_identity.hpp"

#include <algorithm>

namespace wyvel::proxy {
namespace {

std::unexpected<Error> cannot_build(std::string reason) { return fail("Couldn't build the request: " + reason); }

// An origin-form target with nothing a request line can't hold: no control bytes, no spaces.
bool is_request_target(std::string_view target) {
    if (!target.starts_with('/')) return false;
    return std::ranges::none_of(target, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

} // namespace

Result<ProxyRequest> in_process_request(std::string_view method, std::string_view target, const HeaderList& headers,
                                        std::string_view host, std::string body, ConnectionFacts facts) {
    if (!is_token(method)) return cannot_build("invalid HTTP method");
    if (!is_request_target(target)) return cannot_build("invalid request target");
    if (!is_valid_header_value(host)) return cannot_build("invalid header value");
    ProxyRequest request;
    request.head.method = http::string_to_verb(method);
    request.head.method_text = std::string(method);
    request.head.target = std::string(target);
    request.head.version = 11;
    for (const auto& [name, value] : headers) {
        if (ascii_lower(name) == "host") continue;
        if (!is_token(name)) return cannot_build("invalid header name");
        if (!is_valid_header_value(value)) return cannot_build("invalid header value");
        request.head.headers.insert(name, value);
    }
    request.head.headers.insert(http::field::host, host);
    request.body = buffered_body(std::move(body));
    request.body->limit = request_body_limit;
    request.facts = std::move(facts);
    return request;
}

asio::awaitable<Status> CollectingSink::head(AnswerHead head) {
    head_sent_ = true;
    answer_.status = head.status;
    answer_.headers = header_list(head.headers);
    co_return Status{};
}

asio::awaitable<Status> CollectingSink::write(std::string_view piece) {
    answer_.size += piece.size();
    auto room = keep_ - std::min<std::uint64_t>(keep_, answer_.body.size());
    answer_.body.append(piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, piece.size()))));
    if (answer_.size > stop_) co_return fail("the answer is longer than is read");
    co_return Status{};
}

asio::awaitable<Status> CollectingSink::end() {
    ended_ = true;
    co_return Status{};
}

} // namespace wyvel::proxy
