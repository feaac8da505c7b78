#pragma once
// A site whose front end runs on a vite dev server: the server's address from the site's
// "public/hot" file, which requests belong to the server, and the rewrite that points the
// site's HTML at its own host instead of the server's.

#include "core/proxy/exchange.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::proxy {

struct ViteHotAddress {
    std::string origin;
    asio::ip::tcp::endpoint socket_address;  // always loopback
};

std::optional<ViteHotAddress> parse_vite_hot(std::string_view text);
// Reads and parses `<folder>/public/hot` on the blocking pool; nothing when there is no dev server.
asio::awaitable<std::optional<ViteHotAddress>> read_vite_hot(std::filesystem::path folder);

bool is_vite_path(std::string_view path);
bool is_vite_request(std::string_view path, const http::fields& headers);

// Every `origin` followed by "/" becomes "/".
std::string vite_dev_server_url(std::string_view body, std::string_view origin);

// Strips the dev server's origin out of HTML answers on their way to `next`. Such a page is held
// whole to be rewritten, up to a bound; a larger one passes unchanged.
class ViteRewrite final : public SinkFilter {
public:
    static constexpr std::size_t held_limit = 16 * 1024 * 1024;

    ViteRewrite(AnswerSink& next, std::string origin);

    asio::awaitable<Status> head(AnswerHead head) override;
    asio::awaitable<Status> write(std::string_view piece) override;
    asio::awaitable<Status> end() override;

private:
    std::string origin_;
    std::optional<AnswerHead> held_head_;
    std::string held_;
    bool holding_ = false;
};

} // namespace wyvel::proxy
