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

// Every Host header is left out: `host` is the only one. A method, target, header name or value
// that HTTP can't carry fails with "Couldn't build the request: ...". The target is taken as a
// listener takes a browser's: any visible byte, so a PHP-style `?a[]=1` goes as it is.
Result<ProxyRequest> in_process_request(std::string_view method, std::string_view target, const HeaderList& headers,
                                        std::string_view host, std::string body, ConnectionFacts facts);

struct InProcessAnswer {
    unsigned status = 0;
    HeaderList headers;
    std::string body;        // at most `keep` bytes of it
    std::uint64_t size = 0;  // the whole body's length
};

// An answer sink that keeps the head and the first `keep` bytes of the body, and stops the answer
// once more than `stop` bytes of it came.
class CollectingSink final : public AnswerSink {
public:
    explicit CollectingSink(std::uint64_t keep, std::uint64_t stop = UINT64_MAX) : keep_(keep), stop_(stop) {}

    asio::awaitable<Status> head(AnswerHead head) override;
    asio::awaitable<Status> write(std::string_view piece) override;
    asio::awaitable<Status> end() override;

    InProcessAnswer take() { return std::move(answer_); }

private:
    std::uint64_t keep_;
    std::uint64_t stop_;
    InProcessAnswer answer_;
};

} // namespace wyvel::proxy
