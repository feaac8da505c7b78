#include "core/downloads/http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <memory>

namespace wyvel::downloads {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

struct Target {
    bool tls = false;
    std::string host;      // without brackets, for name lookup and certificate checks
    std::string host_port; // as the Host header writes it
    std::string port;
    std::string path_and_query;
};

std::expected<Target, std::string> parse_target(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return std::unexpected("not a valid URL");
    Target target;
    if (parsed->scheme() == "https") {
        target.tls = true;
    } else if (parsed->scheme() != "http") {
        return std::unexpected(fmt::format("the scheme `{}` is not HTTP or HTTPS", std::string(parsed->scheme())));
    }
    target.host = parsed->host_address();
    if (target.host.empty()) return std::unexpected("the URL has no host");
    target.host_port = parsed->encoded_host_and_port();
    target.port = parsed->has_port() ? std::string(parsed->port()) : (target.tls ? "443" : "80");
    target.path_and_query = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) target.path_and_query += "?" + std::string(parsed->encoded_query());
    return target;
}

HttpFailure failure(std::string message, unsigned status = 0) {
    HttpFailure out;
    out.status = status;
    out.message = std::move(message);
    return out;
}

HttpFailure stopped() {
    HttpFailure out;
    out.stopped = true;
    return out;
}

bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::expected<std::string, std::string> resolve_location(const std::string& base, std::string_view location) {
    auto base_view = boost::urls::parse_uri(base);
    auto reference = boost::urls::parse_uri_reference(location);
    if (!base_view || !reference) return std::unexpected("the redirect's Location is not a valid URL");
    boost::urls::url out;
    if (auto resolved = boost::urls::resolve(*base_view, *reference, out); !resolved)
        return std::unexpected("the redirect's Location is not a valid URL");
    return std::string(out.buffer());
}

// One request and answer on an open stream: the redirect's location, or empty when the body was
// delivered.
template <class Stream>
asio::awaitable<std::expected<std::string, HttpFailure>> exchange(Stream& stream, beast::tcp_stream& lowest,
                                                                  const Target& target, const HttpClient& client,
                                                                  const HttpHeaders& headers, Clock::time_point deadline,
                                                                  std::uint64_t max_body,
                                                                  const std::function<bool(const HttpHead&)>& on_head,
                                                                  const std::function<bool(std::string_view)>& on_chunk) {
    auto expire = [&](std::chrono::milliseconds limit) {
        lowest.expires_at(std::min(Clock::now() + limit, deadline));
    };
    http::request<http::empty_body> request{http::verb::get, target.path_and_query, 11};
    request.set(http::field::host, target.host_port);
    request.set(http::field::user_agent, client.user_agent);
    for (const auto& [name, value] : headers) request.set(name, value);

    expire(client.read_timeout);
    auto [write_ec, written] = co_await http::async_write(stream, request, tuple_awaitable);
    (void)written;
    if (write_ec) co_return std::unexpected(failure(write_ec.message()));

    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none); // counted below, against the caller's limit
    expire(client.read_timeout);
    auto [head_ec, head_bytes] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
    (void)head_bytes;
    if (head_ec) co_return std::unexpected(failure(head_ec.message()));

    const unsigned status = parser.get().result_int();
    if (is_redirect(status)) {
        auto location = parser.get()[http::field::location];
        if (location.empty())
            co_return std::unexpected(failure(fmt::format("a redirect ({}) without a Location", status)));
        co_return std::string(location);
    }
    if (status >= 400) {
        co_return std::unexpected(
            failure(fmt::format("HTTP status {} {}", status, std::string(parser.get().reason())), status));
    }
    if (status < 200 || status >= 300)
        co_return std::unexpected(failure(fmt::format("unexpected HTTP status {}", status)));

    HttpHead head;
    head.status = status;
    if (auto length = parser.content_length()) head.content_length = *length;
    if (head.content_length && *head.content_length > max_body)
        co_return std::unexpected(failure(fmt::format("the answer is larger than {} bytes", max_body)));
    if (!on_head(head)) co_return std::unexpected(stopped());

    auto chunk = std::make_unique<std::array<char, 64 * 1024>>();
    std::uint64_t total = 0;
    while (!parser.is_done()) {
        parser.get().body().data = chunk->data();
        parser.get().body().size = chunk->size();
        expire(client.read_timeout);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
        (void)n;
        if (ec == http::error::need_buffer) ec = {};
        if (ec) co_return std::unexpected(failure(ec.message()));
        const std::size_t got = chunk->size() - parser.get().body().size;
        total += got;
        if (total > max_body)
            co_return std::unexpected(failure(fmt::format("the answer is larger than {} bytes", max_body)));
        if (got > 0 && !on_chunk(std::string_view(chunk->data(), got)))
            co_return std::unexpected(stopped());
    }
    co_return std::string();
}

asio::awaitable<std::expected<tcp::resolver::results_type, HttpFailure>> resolve_with_limit(const Target& target,
                                                                                          Clock::time_point until) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    asio::steady_timer timer(executor, until);
    timer.async_wait([&resolver](const boost::system::error_code& ec) {
        if (!ec) resolver.cancel();
    });
    auto [ec, results] = co_await resolver.async_resolve(target.host, target.port, tuple_awaitable);
    timer.cancel();
    if (ec == asio::error::operation_aborted)
        co_return std::unexpected(failure("the name lookup timed out"));
    if (ec) co_return std::unexpected(failure(ec.message()));
    co_return results;
}

std::expected<void, HttpFailure> load_trust(ssl::context& context, const HttpClient& client) {
    boost::system::error_code ec;
    if (client.ca_bundle.empty()) {
        context.set_default_verify_paths(ec);
    } else {
        context.load_verify_file(client.ca_bundle.string(), ec);
    }
    if (ec)
        return std::unexpected(HttpFailure{
            .message = fmt::format("the trust bundle {} can't be read: {}", client.ca_bundle.string(), ec.message())});
    return {};
}

} // namespace

asio::awaitable<std::expected<void, HttpFailure>> http_get(HttpClient client, std::string url, HttpHeaders headers,
                                                           std::uint64_t max_body,
                                                           std::function<bool(const HttpHead&)> on_head,
                                                           std::function<bool(std::string_view)> on_chunk) {
    auto executor = co_await asio::this_coro::executor;
    const auto deadline = Clock::now() + client.total_timeout;
    std::string current = std::move(url);
    bool came_over_tls = false;
    for (unsigned redirects = 0;; ++redirects) {
        auto target = parse_target(current);
        if (!target) co_return std::unexpected(failure(target.error()));
        if (came_over_tls && !target->tls)
            co_return std::unexpected(failure("refused a redirect from HTTPS to plain HTTP"));
        came_over_tls = target->tls;

        auto endpoints = co_await resolve_with_limit(*target, std::min(Clock::now() + client.connect_timeout, deadline));
        if (!endpoints) co_return std::unexpected(std::move(endpoints.error()));

        std::expected<std::string, HttpFailure> step;
        if (target->tls) {
            ssl::context context(ssl::context::tls_client);
            context.set_verify_mode(ssl::verify_peer);
            if (auto trusted = load_trust(context, client); !trusted) co_return std::unexpected(trusted.error());
            beast::ssl_stream<beast::tcp_stream> stream(executor, context);
            auto& lowest = beast::get_lowest_layer(stream);
            lowest.expires_at(std::min(Clock::now() + client.connect_timeout, deadline));
            auto [connect_ec, endpoint] = co_await lowest.async_connect(*endpoints, tuple_awaitable);
            (void)endpoint;
            if (connect_ec) co_return std::unexpected(failure(connect_ec.message()));
            if (!SSL_set_tlsext_host_name(stream.native_handle(), target->host.c_str()))
                co_return std::unexpected(failure("couldn't set the TLS server name"));
            stream.set_verify_callback(ssl::host_name_verification(target->host));
            lowest.expires_at(std::min(Clock::now() + client.read_timeout, deadline));
            auto [handshake_ec] = co_await stream.async_handshake(ssl::stream_base::client, tuple_awaitable);
            if (handshake_ec) co_return std::unexpected(failure(handshake_ec.message()));
            step = co_await exchange(stream, lowest, *target, client, headers, deadline, max_body, on_head, on_chunk);
        } else {
            beast::tcp_stream stream(executor);
            stream.expires_at(std::min(Clock::now() + client.connect_timeout, deadline));
            auto [connect_ec, endpoint] = co_await stream.async_connect(*endpoints, tuple_awaitable);
            (void)endpoint;
            if (connect_ec) co_return std::unexpected(failure(connect_ec.message()));
            step = co_await exchange(stream, stream, *target, client, headers, deadline, max_body, on_head, on_chunk);
        }
        if (!step) co_return std::unexpected(std::move(step.error()));
        if (step->empty()) co_return std::expected<void, HttpFailure>{};
        if (redirects >= client.max_redirects)
            co_return std::unexpected(
                failure(fmt::format("more than {} redirects", client.max_redirects)));
        auto next = resolve_location(current, *step);
        if (!next) co_return std::unexpected(failure(next.error()));
        current = std::move(*next);
    }
}

asio::awaitable<std::expected<std::string, HttpFailure>> http_get_text(HttpClient client, std::string url,
                                                                       HttpHeaders headers, std::uint64_t max_body) {
    auto body = std::make_shared<std::string>();
    auto on_head = [](const HttpHead&) { return true; };
    auto on_chunk = [body](std::string_view chunk) {
        body->append(chunk);
        return true;
    };
    auto got = co_await http_get(std::move(client), std::move(url), std::move(headers), max_body, on_head, on_chunk);
    if (!got) co_return std::unexpected(std::move(got.error()));
    co_return std::move(*body);
}

} // namespace wyvel::downloads
