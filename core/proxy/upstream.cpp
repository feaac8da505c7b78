#include "core/proxy/upstream.hpp"

namespace wyvel::proxy {

asio::awaitable<std::expected<void, UpstreamFailure>> proxy_http_upstream(ProxyRequest&, UpstreamAddress address,
                                                                          AnswerSink&) {
    if (auto* socket = std::get_if<UnixSocket>(&address)) {
        co_return std::unexpected(UpstreamFailure{"unix sockets aren't supported here: " + socket->path.string(), {}});
    }
    co_return std::unexpected(UpstreamFailure{"forwarding to a site's server isn't built into this daemon", {}});
}

} // namespace wyvel::proxy
