#pragma once
// Runs proxy code in a test and keeps the answer it gave.

#include "core/proxy/exchange.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/sites/site.hpp"

#include <functional>
#include <string>

namespace wyvel::proxy::testing {

struct RecordedAnswer {
    bool head_sent = false;
    bool ended = false;
    unsigned status = 0;
    http::fields headers;
    std::string body;

    std::string header(std::string_view name) const;
    // The page's <title> text, without " | Quenlo".
    std::string title() const;
};

class RecordingSink final : public AnswerSink {
public:
    explicit RecordingSink(RecordedAnswer& into) : into_(into) {}
    asio::awaitable<Status> head(AnswerHead head) override;
    asio::awaitable<Status> write(std::string_view piece) override;
    asio::awaitable<Status> end() override;

private:
    RecordedAnswer& into_;
};

// Runs `serve(sink)` to its end on a private io_context.
RecordedAnswer record(std::function<asio::awaitable<void>(AnswerSink&)> serve);

// A request as a listener would pass it on.
ProxyRequest request_for(std::string host, std::string target, http::verb method = http::verb::get,
                         std::string body = {});

// A site of `kind` in `folder`, named `name` under "test".
sites::Site site_record(std::string name, std::filesystem::path folder, sites::SiteKind kind);

} // namespace wyvel::proxy::testing
