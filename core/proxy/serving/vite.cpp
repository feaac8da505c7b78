#include "core/proxy/serving/vite.hpp"

#include "core/base/utf8.hpp"
#include "core/proxy/monitoring/request_identity.hpp"

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <fstream>
#include <iterator>

namespace wyvel::proxy {
namespace {

constexpr std::uintmax_t hot_file_limit = 4096;

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::optional<ViteHotAddress> parse_vite_hot(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    constexpr std::string_view scheme = "http://";
    if (!text.starts_with(scheme)) return std::nullopt;
    auto authority = text.substr(scheme.size());
    authority = authority.substr(0, authority.find('/'));
    auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = parse_port(authority.substr(colon + 1));
    if (!port) return std::nullopt;
    auto host = authority.substr(0, colon);
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);

    asio::ip::address address;
    if (host == "localhost") {
        address = asio::ip::address_v4::loopback();
    } else {
        boost::system::error_code error;
        address = asio::ip::make_address(std::string(host), error);
        if (error) return std::nullopt;
        // Only this machine: a cloned project must not send visitors' requests elsewhere.
        bool loopback = address.is_v4() ? address.to_v4().to_bytes()[0] == 127 : address.to_v6().is_loopback();
        if (!loopback || (address.is_v6() && address.to_v6().scope_id() != 0)) return std::nullopt;
    }
    return ViteHotAddress{std::string(text), asio::ip::tcp::endpoint(address, *port)};
}

asio::awaitable<std::optional<ViteHotAddress>> read_vite_hot(std::filesystem::path folder) {
    auto read = [file = folder / "public" / "hot"]() -> std::optional<std::string> {
        std::error_code error;
        auto size = std::filesystem::file_size(file, error);
        if (error || size > hot_file_limit) return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) return std::nullopt;
        return text;
    };
    auto text = co_await run_blocking(std::move(read));
    if (!text || !*text || !is_utf8(**text)) co_return std::nullopt;
    co_return parse_vite_hot(trim_white(**text));
}

bool is_vite_path(std::string_view path) {
    for (std::string_view prefix :
         {"/@vite/", "/@id/", "/@react-refresh", "/node_modules/", "/__vite", "/__laravel_vite_plugin__/"}) {
        if (path.starts_with(prefix)) return true;
    }
    if (!path.starts_with("/resources/")) return false;
    auto segment = path.substr(path.rfind('/') + 1);
    auto dot = segment.rfind('.');
    return dot != std::string_view::npos && dot != 0 && dot + 1 != segment.size();
}

bool is_vite_request(std::string_view path, const http::fields& headers) {
    if (is_vite_path(path)) return true;
    auto found = headers.find(http::field::sec_websocket_protocol);
    if (found == headers.end()) return false;
    std::string_view value = found->value();
    if (!is_visible_ascii(value)) return false;
    while (true) {
        auto comma = value.find(',');
        auto piece = trim_white(value.substr(0, comma));
        if (piece == "vite-hmr" || piece == "vite-ping") return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

std::string vite_dev_server_url(std::string_view body, std::string_view origin) {
    const std::string needle = std::string(origin) + "/";
    std::string out;
    out.reserve(body.size());
    while (true) {
        auto at = body.find(needle);
        if (at == std::string_view::npos) break;
        out.append(body.substr(0, at));
        out.push_back('/');
        body.remove_prefix(at + needle.size());
    }
    out.append(body);
    return out;
}

ViteRewrite::ViteRewrite(AnswerSink& next, std::string origin) : SinkFilter(next), origin_(std::move(origin)) {}

asio::awaitable<Status> ViteRewrite::head(AnswerHead head) {
    auto type = head.headers.find(http::field::content_type);
    holding_ = type != head.headers.end() && is_visible_ascii(type->value()) && type->value().size() >= 9 &&
               type->value().starts_with("text/html") &&
               head.headers.find(http::field::content_encoding) == head.headers.end();
    if (!holding_) co_return co_await SinkFilter::head(std::move(head));
    head.headers.erase(http::field::content_length);
    held_head_ = std::move(head);
    head_sent_ = true;
    co_return Status{};
}

asio::awaitable<Status> ViteRewrite::write(std::string_view piece) {
    if (!holding_) co_return co_await SinkFilter::write(piece);
    held_.append(piece);
    if (held_.size() <= held_limit) co_return Status{};
    // Too large to hold: what is held goes as it is, and so does the rest.
    holding_ = false;
    if (auto sent = co_await next_.head(std::move(*held_head_)); !sent) co_return sent;
    auto out = std::move(held_);
    held_.clear();
    co_return co_await SinkFilter::write(out);
}

asio::awaitable<Status> ViteRewrite::end() {
    if (holding_) {
        holding_ = false;
        auto body = vite_dev_server_url(held_, origin_);
        held_.clear();
        if (auto sent = co_await next_.head(std::move(*held_head_)); !sent) co_return sent;
        if (!body.empty()) {
            if (auto written = co_await next_.write(body); !written) co_return written;
        }
    }
    co_return co_await SinkFilter::end();
}

} // namespace wyvel::proxy
