#include "core/calls/sending/reach.hpp"

#include "core/base/curl_library.hpp"
#include "core/base/utf8.hpp"
#include "core/calls/call_text.hpp"
#include "core/calls/sending/outgoing.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/proxy/host_lookup.hpp"
#include "core/proxy/in_process.hpp"
#include "core/proxy/pipeline.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/proxy/monitoring/request_records.hpp"
#include "core/sites/site_registry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

namespace wyvel::calls {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string strip_host(std::string_view host) {
    while (host.starts_with('[')) host.remove_prefix(1);
    while (host.ends_with(']')) host.remove_suffix(1);
    while (host.ends_with('.')) host.remove_suffix(1);
    return ascii_lower(host);
}

std::string time_limit_text(const std::string& host) {
    return fmt::format("{} took too long to answer. Send again, or check that it's up.", host);
}

bool in_v4(std::uint32_t a, std::uint32_t net, int bits) {
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (a & mask) == (net & mask);
}

bool local_v4(std::uint32_t a) {
    static const std::pair<std::uint32_t, int> nets[] = {
        {0x00000000, 8},  {0x0a000000, 8},  {0x64400000, 10}, {0x7f000000, 8},  {0xa9fe0000, 16},
        {0xac100000, 12}, {0xc0000000, 24}, {0xc0000200, 24}, {0xc0a80000, 16}, {0xc6120000, 15},
        {0xc6336400, 24}, {0xcb007100, 24}, {0xe0000000, 4},  {0xf0000000, 4},
    };
    for (const auto& [net, bits] : nets) {
        if (in_v4(a, net, bits)) return true;
    }
    return false;
}

bool prefix_is(const asio::ip::address_v6::bytes_type& b, std::initializer_list<std::uint8_t> prefix, int bits) {
    int i = 0;
    for (std::uint8_t byte : prefix) {
        const int left = bits - i * 8;
        if (left <= 0) break;
        const std::uint8_t mask = left >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - left));
        if ((b[i] & mask) != (byte & mask)) return false;
        ++i;
    }
    return true;
}

std::uint32_t v4_at(const asio::ip::address_v6::bytes_type& b, int at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct Refusal {
    std::string text;
};

// Curl runs on a pool thread; the stop flag is read from its progress callback.
struct Transfer {
    std::shared_ptr<StopSignal> stop;
    ReachAnswer answer;
    bool head_done = false;  // the final answer's head has come: a failure after it keeps what arrived
    Clock::time_point start;
    std::uint64_t keep = shown_body_bytes;
};

// An HTTP method is a token: anything else would change the request line curl writes.
bool is_method_token(std::string_view method) {
    if (method.empty()) return false;
    return std::ranges::all_of(method, [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new head (after 100 Continue): start over.
        t->answer.headers.clear();
        t->head_done = false;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) t->answer.status = static_cast<std::uint16_t>(std::atoi(line.data() + space + 1));
    } else if (line == "\r\n" || line == "\n") {
        t->answer.elapsed_ms = ms_since(t->start);
        t->head_done = t->answer.status >= 200;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        auto value = trim_unicode_space(line.substr(colon + 1));
        t->answer.headers.emplace_back(ascii_lower(line.substr(0, colon)), utf8_lossy(value));
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->answer.size += n;
    if (t->answer.body.size() < t->keep) {
        t->answer.body.append(data, std::min<std::uint64_t>(n, t->keep - t->answer.body.size()));
    }
    if (t->answer.size > std::max(max_body_bytes, t->keep)) return n == 0 ? 1 : 0;  // stop reading; keep what came
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop->tripped ? 1 : 0;
}

} // namespace

Result<ReachAnswer> send_outside(HopRequest request, std::vector<asio::ip::address> pins,
                                 std::shared_ptr<StopSignal> stop) {
    if (!is_method_token(request.method)) return fail(fmt::format("{} isn't a method.", request.method));
    const auto host = request.url.host ? request.url.hostname() : std::string();
    if (!curl_library()) return fail("Couldn't start sending: the HTTP library didn't start");
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_lib().easy_init(), curl_lib().easy_cleanup);
    if (!curl) return fail("Couldn't start sending: the HTTP library didn't start");
    Transfer t{std::move(stop), {}, false, Clock::now(), request.keep_body_bytes};
    const std::string url = request.url.href();
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        headers = curl_lib().slist_append(headers, value.empty() ? (name + ";").c_str() : (name + ": " + value).c_str());
    }
    // No Expect: 100-continue from curl: the request goes as the call says.
    headers = curl_lib().slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_lib().slist_free_all);
    curl_slist* resolve = nullptr;
    // An address written in the URL is never looked up, and curl can't read one in brackets here.
    if (!pins.empty() && request.url.host && !request.url.hostname().starts_with('[')) {
        std::string entry = fmt::format("{}:{}:", request.url.hostname(), request.url.effective_port().value_or(443));
        for (std::size_t i = 0; i < pins.size(); ++i) {
            if (i) entry += ",";
            entry += pins[i].is_v6() ? "[" + pins[i].to_string() + "]" : pins[i].to_string();
        }
        resolve = curl_lib().slist_append(resolve, entry.c_str());
    }
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> resolve_list(resolve, curl_lib().slist_free_all);
    CURL* c = curl.get();
    curl_lib().easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_lib().easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "HEAD") curl_lib().easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
        curl_lib().easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_lib().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_lib().easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
    if (resolve_list) curl_lib().easy_setopt(c, CURLOPT_RESOLVE, resolve_list.get());
    curl_lib().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_lib().easy_setopt(c, CURLOPT_PROXY, "");
    curl_lib().easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_lib().easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_limit.count()));
    // The hop's own limit decides; this one only ends a transfer nobody waits for any more.
    curl_lib().easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(hop_limit.count() + 30));
    curl_lib().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_lib().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_lib().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_lib().easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_lib().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_lib().easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_lib().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_lib().easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_lib().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    char cause[CURL_ERROR_SIZE] = {};
    curl_lib().easy_setopt(c, CURLOPT_ERRORBUFFER, cause);
    const CURLcode code = curl_lib().easy_perform(c);
    if (code == CURLE_ABORTED_BY_CALLBACK) return fail("Stopped.");
    // Once the head has come, a body cut short (or stopped past the limit) is still the answer.
    if (code != CURLE_OK && !t.head_done) {
        const std::string because = cause[0] ? std::string(cause) : std::string(curl_lib().easy_strerror(code));
        if (code == CURLE_OPERATION_TIMEDOUT) return fail(time_limit_text(host));
        if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) {
            return fail(fmt::format("Couldn't connect to {}: {}. Check the address and that it's up.", host, because));
        }
        return fail(fmt::format("The call to {} failed: {}.", host, because));
    }
    t.answer.server_ms = t.answer.elapsed_ms;
    t.answer.via = SentVia::network;
    return std::move(t.answer);
}

namespace {

asio::awaitable<Result<ReachAnswer>> deliver_in_process(std::shared_ptr<proxy::ProxyState> state, sites::Site target,
                                                        HopRequest request) {
    if (target.settings->stopped) {
        co_return fail(fmt::format("Not sent: {} is stopped. Start it, then send again.", target.domain));
    }
    std::string path = request.url.pathname();
    if (request.url.query) path += "?" + *request.url.query;
    std::string host = request.url.host ? request.url.host->serialize() : std::string();
    if (request.url.port) host += fmt::format(":{}", *request.url.port);
    proxy::ConnectionFacts facts;
    facts.client_address = "127.0.0.1";
    facts.scheme = request.url.scheme == "http" ? "http" : "https";
    auto built = proxy::in_process_request(request.method, path, request.headers, host, std::move(request.body),
                                           std::move(facts));
    if (!built) co_return std::unexpected(std::move(built.error()));
    const std::uint64_t id = state->next_request_id.fetch_add(1);
    built->request_id_hint = id;
    proxy::CollectingSink sink(request.keep_body_bytes, std::max(max_body_bytes, request.keep_body_bytes));
    const auto start = Clock::now();
    co_await proxy::site_proxy_request(state, std::move(*built), sink);
    auto got = sink.take();
    ReachAnswer answer;
    answer.elapsed_ms = ms_since(start);
    answer.status = static_cast<std::uint16_t>(got.status);
    for (auto& [name, value] : got.headers) answer.headers.emplace_back(ascii_lower(name), utf8_lossy(value));
    answer.body = std::move(got.body);
    answer.size = got.size;
    answer.server_ms = answer.elapsed_ms;
    if (state->recorder) {
        if (auto record = proxy::find_recent_request(*state->recorder, id)) answer.server_ms = record->upstream_ms;
    }
    answer.request_id = id;
    answer.via = SentVia::site;
    co_return answer;
}

asio::awaitable<Result<ReachAnswer>> deliver_outside(HopRequest request, std::vector<asio::ip::address> pins,
                                                     std::shared_ptr<StopSignal> stop) {
    auto work = [request = std::move(request), pins = std::move(pins), stop = std::move(stop)]() mutable {
        return send_outside(std::move(request), std::move(pins), std::move(stop));
    };
    co_return co_await run_blocking(std::move(work));
}

asio::awaitable<Result<ReachAnswer>> race(asio::awaitable<Result<ReachAnswer>> delivery,
                                          std::shared_ptr<StopSignal> stop, std::shared_ptr<StopSignal> hop,
                                          std::string host, std::chrono::seconds hop_time) {
    using namespace asio::experimental::awaitable_operators;
    // Whatever ends the hop first also ends an outside transfer, which can't be cancelled otherwise
    // and would hold the answer until its own limit.
    auto limit = [hop_time](std::shared_ptr<StopSignal> hop) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, hop_time);
        co_await timer.async_wait(asio::use_awaitable);
        hop->trip();
    };
    auto wait_stop = [](std::shared_ptr<StopSignal> signal, std::shared_ptr<StopSignal> hop) -> asio::awaitable<void> {
        co_await signal->notify.wait();
        hop->trip();
    };
    auto outcome = co_await (std::move(delivery) || limit(hop) || wait_stop(stop, hop));
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    if (outcome.index() == 1) {
        co_return fail(fmt::format("No answer from {} within {} s. Check that it's running, then send again.",
                                   host.empty() ? "the server" : host, hop_time.count()));
    }
    co_return fail("Stopped.");
}

// The address check may look the host up, which nothing can cancel: it runs on its own, so the
// hop's limit and a stop still end the hop while the lookup hangs.
asio::awaitable<Result<ReachAnswer>> checked_delivery(ReachContext context, HopRequest request, std::string tld,
                                                      sites::SitesSnapshot sites, std::optional<sites::Site> target,
                                                      std::shared_ptr<engine::Engine> engine,
                                                      std::shared_ptr<StopSignal> hop) {
    std::vector<asio::ip::address> pins;
    if (context.policy != ReachPolicy::unchecked) {
        struct Looked {
            std::optional<Result<Allowed>> allowed;
            Notify done;
        };
        auto looked = std::make_shared<Looked>();
        auto check = [context, url = request.url, tld, sites] {
            static const std::vector<sites::Site> none;
            return check_reach(context, url, tld, sites ? *sites : none);
        };
        auto look = [](std::shared_ptr<Looked> looked, decltype(check) check) -> asio::awaitable<void> {
            looked->allowed = co_await run_blocking(std::move(check));
            looked->done.notify_one();
        };
        asio::co_spawn(co_await asio::this_coro::executor, look(looked, std::move(check)), asio::detached);
        co_await looked->done.wait();
        if (!*looked->allowed) co_return std::unexpected(std::move(looked->allowed->error()));
        pins = std::move((*looked->allowed)->pins);
    }
    if (target && proxy_of(*engine)) co_return co_await deliver_in_process(proxy_of(*engine), std::move(*target), std::move(request));
    co_return co_await deliver_outside(std::move(request), std::move(pins), std::move(hop));
}

} // namespace

Result<std::vector<asio::ip::address>> system_resolver(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) return fail(gai_strerror(rc));
    std::vector<asio::ip::address> out;
    for (auto* at = found; at; at = at->ai_next) {
        if (at->ai_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
            out.push_back(asio::ip::address_v4(ntohl(v4->sin_addr.s_addr)));
        } else if (at->ai_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(at->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &v6->sin6_addr, 16);
            out.push_back(asio::ip::address_v6(bytes));
        }
    }
    freeaddrinfo(found);
    return out;
}

bool is_local_address(const asio::ip::address& address) {
    if (address.is_v4()) return local_v4(address.to_v4().to_uint());
    const auto b = address.to_v6().to_bytes();
    bool zero96 = true;
    for (int i = 0; i < 12; ++i) zero96 = zero96 && b[i] == 0;
    if (zero96) return true;  // ::, ::1 and the IPv4-compatible range, whose IPv4 part is local or not
    if (prefix_is(b, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96)) return local_v4(v4_at(b, 12));
    if (prefix_is(b, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) return local_v4(v4_at(b, 12));
    if (prefix_is(b, {0x20, 0x02}, 16)) return local_v4(v4_at(b, 2));
    return prefix_is(b, {0xff}, 8) || prefix_is(b, {0xfc}, 7) || prefix_is(b, {0xfe, 0x80}, 9) ||
           prefix_is(b, {0x01, 0x00, 0, 0, 0, 0, 0, 0}, 64) || prefix_is(b, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48) ||
           prefix_is(b, {0x20, 0x01, 0x00, 0x00}, 32) || prefix_is(b, {0x20, 0x01, 0x0d, 0xb8}, 32);
}

Result<Allowed> check_reach(const ReachContext& context, const Url& url, std::string_view tld,
                            const std::vector<sites::Site>& sites) {
    if (url.scheme != "http" && url.scheme != "https") {
        return fail(fmt::format("Calls go over http or https, not {}. Start the address with https://.", url.scheme));
    }
    if (!url.username.empty() || !url.password.empty()) {
        return fail("The address has a user name or password in it. Take it out and set the call's auth to Basic "
                    "instead.");
    }
    // The parsed host is already the normalised one: short and hex IPv4 forms are addresses here.
    const std::string host = url.host ? strip_host(url.host->serialize()) : std::string();
    if (host.empty()) return fail("The address has no host. Add one, e.g. https://shop.test/.");
    std::vector<std::string> own{ascii_lower(context.site.domain)};
    for (const auto& alias : context.site.settings->aliases) own.push_back(ascii_lower(alias) + "." + std::string(tld));
    for (const auto& mine : own) {
        if (strip_host(mine) == host) return Allowed{};
    }
    if (context.share_host && strip_host(*context.share_host) == host) return Allowed{};
    const auto* other = proxy::find_site_for_host(sites, host, tld);
    if (context.policy == ReachPolicy::site_only) {
        return fail(fmt::format("AI tools can call {0} and its share URL. To let them call {1} too, turn on Let AI "
                                "tools call other hosts in {0}'s settings.",
                                context.site.domain, host));
    }
    if (other) return Allowed{};
    const auto local_address = [&](const asio::ip::address& a) {
        return fail(fmt::format("{} points at {}, an address on this computer or the local network, which AI tools "
                                "can't call through Quenlo. Call a public host or a Quenlo site instead.",
                                host, a.to_string()));
    };
    if (url.host->kind == UrlHost::Kind::ipv4) {
        const auto a = asio::ip::address(asio::ip::address_v4(url.host->ipv4));
        if (is_local_address(a)) return local_address(a);
        return Allowed{{a}};
    }
    if (url.host->kind == UrlHost::Kind::ipv6) {
        asio::ip::address_v6::bytes_type bytes;
        for (int i = 0; i < 8; ++i) {
            bytes[2 * i] = static_cast<std::uint8_t>(url.host->ipv6[i] >> 8);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(url.host->ipv6[i] & 0xff);
        }
        const auto a = asio::ip::address(asio::ip::address_v6(bytes));
        if (is_local_address(a)) return local_address(a);
        return Allowed{{a}};
    }
    if (host == "test" || host == "localhost" || host.ends_with(".localhost") || host.ends_with(".test")) {
        return fail(fmt::format("{} isn't a Quenlo site, and AI tools can't call other addresses on this computer. "
                                "Check the host, or add the site to Quenlo.",
                                host));
    }
    auto found = context.resolver(host);
    if (!found) {
        return fail(fmt::format("Couldn't look up {}: {}. Check the address and your connection, then try again.", host,
                                found.error().message()));
    }
    if (found->empty()) {
        return fail(fmt::format("Couldn't look up {}: it has no addresses. Check the address and your connection, "
                                "then try again.",
                                host));
    }
    for (const auto& a : *found) {
        if (is_local_address(a)) return local_address(a);
    }
    return Allowed{std::move(*found)};
}

asio::awaitable<Result<ReachAnswer>> reach(ReachContext context, HopRequest request) {
    auto engine = context.engine.lock();
    if (!engine) co_return fail("Quenlo is shutting down");
    if (context.stop->tripped) co_return fail("Stopped.");
    const std::string host = request.url.host ? ascii_lower(request.url.host->serialize()) : std::string();
    const auto tld = engine::tld_snapshot(*engine);
    const auto sites = sites::sites_snapshot(*engine);
    std::optional<sites::Site> target;
    if (sites) {
        if (const auto* found = proxy::find_site_for_host(*sites, strip_host(host), tld)) target = *found;
    }
    request.keep_body_bytes = context.keep_body_bytes;
    auto hop = std::make_shared<StopSignal>();
    const auto hop_time = context.hop_time;
    auto stop = context.stop;
    auto delivery = checked_delivery(std::move(context), std::move(request), tld, sites, std::move(target),
                                     std::move(engine), hop);
    auto strand = asio::make_strand(unstranded(co_await asio::this_coro::executor));
    co_return co_await asio::co_spawn(strand, race(std::move(delivery), std::move(stop), hop, host, hop_time),
                                      asio::use_awaitable);
}

} // namespace wyvel::calls
