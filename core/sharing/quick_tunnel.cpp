#include "core/sharing/quick_tunnel.hpp"

#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/downloads/http_client.hpp"
#include "core/sharing/sharing_of.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/describe.hpp>
// Before ldns, which otherwise makes `true` and `false` numbers.
#include <stdbool.h>
#include <ldns/ldns.h>
#include <openssl/rand.h>

#include <netdb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace wyvel::sharing {

struct QuickTunnel {
    std::string hostname;
};
BOOST_DESCRIBE_STRUCT(QuickTunnel, (), (hostname))

struct Ready {
    std::uint32_t ready_connections = 0;
};
BOOST_DESCRIBE_STRUCT(Ready, (), (ready_connections))

} // namespace wyvel::sharing

template <>
struct wyvel::codec::Options<wyvel::sharing::QuickTunnel> {
    static constexpr FieldOption fields[] = {{.member = "hostname", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::sharing::Ready> {
    static constexpr FieldOption fields[] = {{.member = "ready_connections", .required = true}};
};

namespace wyvel::sharing {
namespace {

using namespace asio::experimental::awaitable_operators;
using boost::asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view tunnel_log = "wyvel_core::tunnel";
constexpr auto cache_life = std::chrono::seconds(3600);
constexpr auto empty_cache_life = std::chrono::seconds(30);

downloads::HttpClient metrics_client() {
    auto client = downloads::http_client();
    client.connect_timeout = std::chrono::seconds(2);
    client.read_timeout = std::chrono::seconds(2);
    client.total_timeout = std::chrono::seconds(2);
    return client;
}

template <class T>
asio::awaitable<std::optional<T>> read_metrics(std::string metrics, std::string path) {
    auto body = co_await downloads::http_get_text(metrics_client(), "http://" + metrics + path, {}, 64 * 1024);
    if (!body) co_return std::nullopt;
    auto decoded = codec::decode_json<T>(*body);
    if (!decoded) co_return std::nullopt;
    co_return std::move(*decoded);
}

std::chrono::milliseconds left_of(std::chrono::milliseconds wait, Clock::time_point since) {
    auto left = wait - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
    return std::max(left, std::chrono::milliseconds(0));
}

std::optional<std::vector<std::uint8_t>> query_bytes(const std::string& name, std::uint16_t type, bool recursion,
                                                     std::uint16_t id) {
    ldns_rdf* owner = nullptr;
    if (ldns_str2rdf_dname(&owner, name.c_str()) != LDNS_STATUS_OK) return std::nullopt;
    ldns_pkt* packet = ldns_pkt_query_new(owner, static_cast<ldns_rr_type>(type), LDNS_RR_CLASS_IN,
                                          recursion ? LDNS_RD : 0);
    if (!packet) return std::nullopt;
    ldns_pkt_set_id(packet, id);
    std::uint8_t* wire = nullptr;
    std::size_t size = 0;
    const bool encoded = ldns_pkt2wire(&wire, packet, &size) == LDNS_STATUS_OK;
    ldns_pkt_free(packet);
    if (!encoded) return std::nullopt;
    std::vector<std::uint8_t> bytes(wire, wire + size);
    std::free(wire);
    return bytes;
}

std::optional<DnsReply> decode_reply(const std::uint8_t* data, std::size_t size) {
    ldns_pkt* packet = nullptr;
    if (ldns_wire2pkt(&packet, data, size) != LDNS_STATUS_OK) return std::nullopt;
    DnsReply reply;
    reply.id = ldns_pkt_id(packet);
    reply.authoritative = ldns_pkt_aa(packet);
    reply.rcode = ldns_pkt_get_rcode(packet);
    const ldns_rr_list* answers = ldns_pkt_answer(packet);
    reply.answers = answers ? ldns_rr_list_rr_count(answers) : 0;
    for (std::size_t i = 0; i < reply.answers; ++i) {
        const ldns_rr* record = ldns_rr_list_rr(answers, i);
        if (ldns_rr_get_type(record) != LDNS_RR_TYPE_NS || ldns_rr_rd_count(record) < 1) continue;
        if (char* text = ldns_rdf2str(ldns_rr_rdf(record, 0))) {
            reply.name_servers.emplace_back(text);
            std::free(text);
        }
    }
    ldns_pkt_free(packet);
    return reply;
}

asio::awaitable<Result<DnsReply>> receive_reply(udp::socket* socket, udp::endpoint server, std::uint16_t id) {
    std::array<std::uint8_t, 1500> buffer{};
    while (true) {
        buffer.fill(0);
        udp::endpoint sender;
        boost::system::error_code ec;
        const auto got = co_await socket->async_receive_from(asio::buffer(buffer), sender,
                                                             asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(system_error("couldn't receive the DNS reply", ec));
        if (sender != server) continue;
        auto reply = decode_reply(buffer.data(), got);
        if (!reply || reply->id != id) continue;
        co_return std::move(*reply);
    }
}

// Each NS target's IPv4 addresses, in the resolver's order, each address once.
std::vector<udp::endpoint> name_server_addresses(const std::vector<std::string>& hosts, std::uint16_t port) {
    std::vector<udp::endpoint> out;
    for (const auto& host : hosts) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        // Without its root dot, so names the hosts file holds resolve too.
        const std::string name = host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
        if (::getaddrinfo(name.c_str(), "53", &hints, &found) != 0) continue;
        for (auto* at = found; at; at = at->ai_next) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
            boost::asio::ip::address_v4::bytes_type bytes;
            std::memcpy(bytes.data(), &in->sin_addr, 4);
            udp::endpoint server(boost::asio::ip::address_v4(bytes), port);
            if (std::ranges::find(out, server) == out.end()) out.push_back(server);
        }
        ::freeaddrinfo(found);
    }
    return out;
}

asio::awaitable<std::vector<udp::endpoint>> zone_name_servers(std::string zone, TunnelChecks checks,
                                                              NameServerCache* cache) {
    auto guard = co_await cache->discovery.lock(zone);
    {
        std::lock_guard lock(cache->lock);
        auto found = cache->zones.find(zone);
        if (found != cache->zones.end()) {
            const auto age = Clock::now() - found->second.made;
            if (age < (found->second.servers.empty() ? Clock::duration(empty_cache_life) : Clock::duration(cache_life)))
                co_return found->second.servers;
        }
    }
    std::vector<udp::endpoint> servers;
    auto asked = co_await dns_query(checks.resolver, zone + ".", dns_type_ns, true);
    if (asked) {
        auto resolve = [hosts = asked->name_servers, port = checks.name_server_port] {
            return name_server_addresses(hosts, port);
        };
        auto resolved = co_await run_blocking(std::move(resolve));
        if (resolved) servers = std::move(*resolved);
    }
    std::lock_guard lock(cache->lock);
    cache->zones.insert_or_assign(zone, NameServerCache::Entry{Clock::now(), servers});
    co_return servers;
}

} // namespace

std::vector<std::string> cloudflared_tunnel_args(std::uint16_t port, const std::string& host_header,
                                                 const std::string& metrics) {
    return {"tunnel", "--no-autoupdate", "--url", "http://127.0.0.1:" + std::to_string(port), "--http-host-header",
            host_header, "--metrics", metrics};
}

std::optional<std::string> quick_tunnel_address_in_line(std::string_view line) {
    const auto start = line.find("https://");
    if (start == std::string_view::npos) return std::nullopt;
    auto end = start;
    while (end < line.size() && line[end] != '|' && unicode_space_at(line, end) == 0) ++end;
    const auto candidate = line.substr(start, end - start);
    if (candidate.find("." + std::string(quick_tunnel_domain)) == std::string_view::npos) return std::nullopt;
    return std::string(candidate);
}

std::optional<std::string> find_quick_tunnel_address(const std::vector<std::string>& lines) {
    std::optional<std::string> found;
    for (const auto& line : lines) {
        if (line.size() >= 9 && line.starts_with("Starting ")) {
            found.reset();
        } else if (auto address = quick_tunnel_address_in_line(line)) {
            found = std::move(address);
        }
    }
    return found;
}

asio::awaitable<std::optional<std::string>> quick_tunnel_address_from_metrics(std::string metrics) {
    auto tunnel = co_await read_metrics<QuickTunnel>(std::move(metrics), "/quicktunnel");
    if (!tunnel || tunnel->hostname.empty()) co_return std::nullopt;
    co_return "https://" + tunnel->hostname;
}

asio::awaitable<std::optional<bool>> tunnel_has_connections(std::string metrics) {
    auto ready = co_await read_metrics<Ready>(std::move(metrics), "/ready");
    if (!ready) co_return std::nullopt;
    co_return ready->ready_connections > 0;
}

asio::awaitable<Result<DnsReply>> dns_query(udp::endpoint server, std::string name, std::uint16_t type,
                                            bool recursion, std::chrono::milliseconds limit) {
    std::uint16_t id = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id);
    auto bytes = query_bytes(name, type, recursion, id);
    if (!bytes) co_return fail("`" + name + "` isn't a valid domain name");

    udp::socket socket(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    socket.open(server.protocol(), ec);
    if (!ec) socket.bind(udp::endpoint(server.protocol(), 0), ec);
    if (ec) co_return fail(system_error("couldn't open a DNS socket", ec));
    co_await socket.async_send_to(asio::buffer(*bytes), server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(system_error("couldn't send the DNS query", ec));

    asio::steady_timer timer(socket.get_executor(), limit);
    auto raced = co_await (receive_reply(&socket, server, id) || timer.async_wait(asio::use_awaitable));
    if (raced.index() == 1) co_return fail("the DNS server didn't answer in time");
    co_return std::move(std::get<0>(raced));
}

asio::awaitable<Publication> host_published(std::string host, std::string zone, TunnelChecks checks,
                                            NameServerCache* cache) {
    const auto servers = co_await zone_name_servers(zone, checks, cache);
    while (host.ends_with('.')) host.pop_back();
    const std::string question = host + ".";
    for (const auto& server : servers) {
        auto reply = co_await dns_query(server, question, dns_type_a, false);
        if (!reply || !reply->authoritative) continue;
        if (reply->rcode == LDNS_RCODE_NOERROR)
            co_return reply->answers > 0 ? Publication::published : Publication::not_published;
        if (reply->rcode == LDNS_RCODE_NXDOMAIN) co_return Publication::not_published;
    }
    co_return Publication::unknown;
}

asio::awaitable<Publication> host_published_within(std::chrono::milliseconds limit, std::string host, std::string zone,
                                                   TunnelChecks checks, NameServerCache* cache) {
    if (limit.count() <= 0) co_return Publication::not_published;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto raced = co_await (host_published(std::move(host), std::move(zone), checks, cache) ||
                           timer.async_wait(asio::use_awaitable));
    if (raced.index() == 1) co_return Publication::not_published;
    co_return std::get<0>(raced);
}

asio::awaitable<bool> quick_address_ready(std::string url, QuickPublishCheck* check) {
    if (check->url != url) {
        check->url = url;
        check->ready_since.reset();
    }
    const auto wait = check->checks.publish_wait;
    std::optional<bool> ready;
    if (!check->ready_since) {
        ready = co_await tunnel_has_connections(check->metrics);
    } else if (auto left = left_of(wait, *check->ready_since); left.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, left);
        auto raced = co_await (tunnel_has_connections(check->metrics) || timer.async_wait(asio::use_awaitable));
        if (raced.index() == 0) ready = std::get<0>(raced);
    }
    if (ready == false) co_return false;
    if (!check->ready_since) check->ready_since = Clock::now();

    std::string_view host = url;
    while (host.starts_with("https://")) host.remove_prefix(8);
    const auto answer = co_await host_published_within(left_of(wait, *check->ready_since), std::string(host),
                                                       std::string(quick_tunnel_domain), check->checks, check->cache);
    if (answer == Publication::not_published) {
        if (Clock::now() - *check->ready_since < wait) co_return false;
        log::warn(tunnel_log, "Cloudflare hasn't published the tunnel's address yet; showing it anyway", {{"url", url}});
    }
    check->url.reset();
    co_return true;
}

asio::awaitable<void> wait_host_published(std::shared_ptr<engine::Engine> engine, std::string host) {
    if (!sharing_of(*engine)) co_return;
    const auto checks = sharing_of(*engine)->checks;
    auto* cache = &sharing_of(*engine)->name_servers;
    const auto dot = host.find('.');
    const std::string zone = dot == std::string::npos ? host : host.substr(dot + 1);
    const auto started = Clock::now();
    while (true) {
        const auto answer = co_await host_published_within(left_of(checks.publish_wait, started), host, zone, checks, cache);
        if (answer != Publication::not_published) co_return;
        if (Clock::now() - started >= checks.publish_wait) break;
        co_await sleep_for(std::chrono::milliseconds(500));
    }
    log::warn(tunnel_log, "Cloudflare hasn't published the address yet; showing it anyway", {{"host", host}});
}

} // namespace wyvel::sharing
