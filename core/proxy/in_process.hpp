#pragma once
// Requests that features of the daemon send to its own sites without a connection: built
// complete in memory, run through the same pipeline as the listeners' requests, and the answer
// collected.

#include "core/proxy/exchange.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/proxy/monitoring/request_records.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace wyvel::proxy {

// Headers with an invalid name or value are left out, and so is every Host: `host` is the only
// one. A method or target that HTTP can't carry fails with "Couldn't build the request: ...".
Result<ProxyRequest> in_process_request(std::string_view method, std::string_view target, const HeaderList& headers,
                                        std::string_view host, std::string body, ConnectionFacts facts);

struct InProcessAnswer {
    unsigned status = 0;
    HeaderList headers;
    std::string body;        // at most `keep` bytes of it
    std::uint64_t size = 0;  // the whole body's length
};

// An answer sink that keeps the head and the first `keep` bytes of the body.
class CollectingSink final : public AnswerSink {
public:
    explicit CollectingSink(std::uint64_t keep) : keep_(keep) {}

    asio::awaitable<Status> head(AnswerHead head) override;
    asio::awaitable<Status> write(std::string_view piece) override;
    asio::awaitable<Status> end() override;

    InProcessAnswer take() { return std::move(answer_); }

private:
    std::uint64_t keep_;
    InProcessAnswer answer_;
};

} // namespace wyvel::proxy
