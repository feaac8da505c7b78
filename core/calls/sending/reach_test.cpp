#include "core/calls/sending/reach.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/calls/sending/cookie_jar.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/testing/test_engine.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wyvel::calls {
namespace {

asio::ip::address ip(const char* text) { return asio::ip::make_address(text); }

TEST(LocalAddresses, ThisComputerAndTheLocalNetwork) {
    for (const char* local : {"0.0.0.0", "10.1.2.3", "100.64.0.1", "127.0.0.1", "169.254.1.1", "172.31.0.1",
                              "192.168.1.10", "198.18.0.1", "224.0.0.1", "255.255.255.255", "::", "::1", "fe80::1",
                              "fc00::1", "ff02::1", "::ffff:127.0.0.1", "64:ff9b::a00:1", "2002:c0a8:101::1", "2001:db8::1"}) {
        EXPECT_TRUE(is_local_address(ip(local))) << local;
    }
    for (const char* outside : {"8.8.8.8", "172.32.0.1", "2606:4700::1111", "::ffff:8.8.8.8", "2002:808:808::1"}) {
        EXPECT_FALSE(is_local_address(ip(outside))) << outside;
    }
}

class Policy : public ::testing::Test {
protected:
    void SetUp() override {
        context.site.name = "shop";
        context.site.domain = "shop.test";
        context.site.settings->aliases = {"api"};
        context.share_host = "shop.example.net";
        other.name = "other";
        other.domain = "other.test";
        context.resolver = [this](const std::string& host) -> Result<std::vector<asio::ip::address>> {
            asked.push_back(host);
            if (host == "mixed.example") return std::vector{ip("93.184.216.34"), ip("10.0.0.5")};
            if (host == "public.example") return std::vector{ip("93.184.216.34")};
            return fail("Name or service not known");
        };
    }
    Result<Allowed> check(const std::string& url, ReachPolicy policy) {
        context.policy = policy;
        return check_reach(context, *parse_url(url), "test", {context.site, other});
    }
    ReachContext context;
    sites::Site other;
    std::vector<std::string> asked;
};

TEST_F(Policy, SiteOnlyAllowsTheSiteItsAliasesAndItsShare) {
    for (const char* allowed : {"https://SHOP.test./x", "https://api.test/", "https://shop.example.net/"}) {
        EXPECT_TRUE(check(allowed, ReachPolicy::site_only)) << allowed;
    }
    auto refused = check("https://other.test/", ReachPolicy::site_only);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "AI tools can call shop.test and its share URL. To let them call other.test too, turn on Let AI tools "
              "call other hosts in shop.test's settings.");
    EXPECT_EQ(check("https://u:p@shop.test/", ReachPolicy::site_only).error().message(),
              "The address has a user name or password in it. Take it out and set the call's auth to Basic instead.");
    EXPECT_TRUE(asked.empty());
}

TEST_F(Policy, OtherHostsNeverReachThisComputerAndArePinned) {
    EXPECT_TRUE(check("https://other.test/", ReachPolicy::other_hosts));
    for (const char* local : {"http://localhost/", "http://api.localhost/", "http://nosuchsite.test/"}) {
        auto refused = check(local, ReachPolicy::other_hosts);
        ASSERT_FALSE(refused) << local;
        EXPECT_NE(refused.error().message().find("isn't a Quenlo site"), std::string::npos);
    }
    // The short hex form is normalised before the check: it is loopback.
    EXPECT_EQ(check("http://0x7f.1/", ReachPolicy::other_hosts).error().message(),
              "127.0.0.1 points at 127.0.0.1, an address on this computer or the local network, which AI tools can't "
              "call through Quenlo. Call a public host or a Quenlo site instead.");
    EXPECT_NE(check("http://[::1]/", ReachPolicy::other_hosts).error().message().find("points at ::1"),
              std::string::npos);
    EXPECT_NE(check("https://mixed.example/", ReachPolicy::other_hosts).error().message().find("points at 10.0.0.5"),
              std::string::npos);
    auto pinned = check("https://public.example/", ReachPolicy::other_hosts);
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->pins, std::vector{ip("93.184.216.34")});
    EXPECT_TRUE(check("https://unknown.example/", ReachPolicy::other_hosts)
                    .error()
                    .message()
                    .starts_with("Couldn't look up unknown.example: Name or service not known."));
}

// The hop's limit holds from the moment the hop is handed over, so a name lookup that hangs ends
// at it like a server that never answers, naming the host.
TEST(Reach, AHopWhoseHostLookupHangsEndsAtTheHopLimit) {
    testing::TempFolder data;
    auto engine = engine::testing::test_engine(data.path());
    std::promise<void> release;
    auto released = release.get_future().share();
    ReachContext context;
    context.site.name = "shop";
    context.site.domain = "shop.test";
    context.engine = engine;
    context.stop = std::make_shared<StopSignal>();
    context.policy = ReachPolicy::other_hosts;
    context.hop_time = std::chrono::seconds(1);
    auto lookup = std::make_shared<int>();
    context.resolver = [released, lookup](const std::string&) -> Result<std::vector<asio::ip::address>> {
        released.wait_for(std::chrono::seconds(60));
        return fail("the lookup was let go");
    };
    Runtime rt(2);
    std::optional<Result<ReachAnswer>> got;
    HopRequest request{"GET", *parse_url("http://slow.example/"), {}, {}};
    auto ran = testing::on_strand(rt, [&](testing::Strand) -> asio::awaitable<Status> {
        got = co_await reach(context, request);
        co_return Status{};
    });
    // The lookup, let go, hands its answer home before the runtime goes: only then is its copy dropped.
    release.set_value();
    testing::on_strand(rt, [&](testing::Strand) -> asio::awaitable<Status> {
        for (int i = 0; i < 1200 && lookup.use_count() > 2; ++i) co_await sleep_for(std::chrono::milliseconds(50));
        co_return Status{};
    });
    ASSERT_TRUE(ran) << ran.error().message();
    ASSERT_TRUE(got && !*got);
    EXPECT_EQ(got->error().message(), "No answer from slow.example within 1 s. Check that it's running, then send again.");
}

// An AI tool's call to a public IPv6 address goes out pinned to that address; here the address
// is loopback's, which the policy would refuse, so the transfer itself is tested.
TEST(SendOutside, AnIpv6AddressInTheUrlIsCalledWithItsPin) {
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in6 bound{};
    bound.sin6_family = AF_INET6;
    bound.sin6_addr = in6addr_loopback;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
        ::close(listener);
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::thread server([listener] {
        for (int i = 0; i < 2; ++i) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) return;
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            constexpr std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    });
    const auto port = std::to_string(ntohs(bound.sin6_port));
    // The address itself, and a name that resolved to it.
    for (const auto& url : {"http://[::1]:" + port + "/", "http://v6.example:" + port + "/"}) {
        HopRequest request{"GET", *parse_url(url), {}, {}};
        auto answer = send_outside(std::move(request), {ip("::1")}, std::make_shared<StopSignal>());
        EXPECT_TRUE(answer) << url << ": " << answer.error().message();
        if (!answer) continue;
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "ok");
    }
    ::shutdown(listener, SHUT_RDWR);
    server.join();
    ::close(listener);
}

TEST(Cookies, KeptByHostPathAndExpiry) {
    CookieJar jar;
    auto at = [](const char* url) { return *parse_url(url); };
    store_answer_cookies(jar, "shop", at("https://shop.test/a/b"),
                         {{"set-cookie", "one=1"}, {"Set-Cookie", "two=\"2\"; Path=/; Secure"},
                          {"set-cookie", "wide=w; Domain=.shop.test; Path=/"}, {"set-cookie", "gone=x; Max-Age=0"},
                          {"set-cookie", "foreign=f; Domain=other.test"}});
    EXPECT_EQ(cookie_header_for(jar, "shop", at("https://shop.test/a/c")), "one=1; two=2; wide=w");
    EXPECT_EQ(cookie_header_for(jar, "shop", at("http://shop.test/")), "wide=w");
    EXPECT_EQ(cookie_header_for(jar, "shop", at("http://api.shop.test/")), "wide=w");
    EXPECT_FALSE(cookie_header_for(jar, "other", at("https://shop.test/a/c")));
    EXPECT_EQ(site_cookies(jar, "shop").size(), 3u);
    for (int i = 0; i < 310; ++i) {
        store_answer_cookies(jar, "shop", at("https://shop.test/"), {{"set-cookie", "n" + std::to_string(i) + "=v"}});
    }
    EXPECT_EQ(site_cookies(jar, "shop").size(), max_site_cookies);
}

// Max-Age is any signed run of digits: one past the 64-bit range still expires now or never.
TEST(Cookies, MaxAgeOfAnySizeSetsTheExpiry) {
    const auto address = *parse_url("https://shop.test/");
    constexpr std::uint64_t now = 1'000'000;
    constexpr auto never = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* max_age;
        std::optional<std::uint64_t> expires;
    };
    const Case cases[] = {
        {"5", now + 5000},
        {"+5", now + 5000},
        {" 7 ", now + 7000},
        {"0", 0},
        {"-5", 0},
        {"-0", 0},
        {"-9223372036854775809", 0},
        {"9223372036854775807", never},
        {"99999999999999999999", never},
        {"+-5", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"5s", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        auto cookie = read_set_cookie(std::string("a=1; Max-Age=") + c.max_age, address, now);
        ASSERT_TRUE(cookie) << c.max_age;
        EXPECT_EQ(cookie->expires_ms, c.expires) << c.max_age;
    }
}

TEST(Cookies, ADomainIsNeverASingleLabelOrAPublicSuffix) {
    auto at = [](const char* url) { return *parse_url(url); };
    struct Case {
        const char* url;
        const char* header;
        bool kept;
        bool subdomains;
    };
    const Case cases[] = {
        {"https://shop.test/", "c=1; Domain=test", false, false},
        {"https://shop.test/", "c=1; Domain=.test", false, false},
        {"https://shop.co.uk/", "c=1; Domain=co.uk", false, false},
        {"https://a.shop.com/", "c=1; Domain=com", false, false},
        {"https://a.shop.co.uk/", "c=1; Domain=shop.co.uk", true, true},
        // A host that is itself a single label or a suffix keeps the cookie to itself.
        {"http://localhost/", "c=1; Domain=localhost", true, false},
        {"https://co.uk/", "c=1; Domain=co.uk", true, false},
        {"http://127.0.0.1/", "c=1; Domain=127.0.0.1", true, false},
        {"http://127.0.0.1/", "c=1; Domain=0.0.1", false, false},
    };
    for (const auto& c : cases) {
        auto cookie = read_set_cookie(c.header, at(c.url), 0);
        ASSERT_EQ(cookie.has_value(), c.kept) << c.url << " " << c.header;
        if (cookie) {
            EXPECT_EQ(cookie->subdomains, c.subdomains) << c.url << " " << c.header;
        }
    }
    CookieJar jar;
    store_answer_cookies(jar, "shop", at("https://shop.test/"), {{"set-cookie", "wide=1; Domain=test"}, {"set-cookie", "own=1"}});
    EXPECT_FALSE(cookie_header_for(jar, "shop", at("https://blog.test/")));
    EXPECT_EQ(cookie_header_for(jar, "shop", at("https://shop.test/")), "own=1");
}

TEST(Cookies, ExpiresInEachDateForm) {
    auto at = *parse_url("https://shop.test/");
    // 2015-10-21 07:28:00 UTC.
    const std::uint64_t when = 1445412480000;
    for (const char* date : {"Wed, 21 Oct 2015 07:28:00 GMT", "Wednesday, 21-Oct-15 07:28:00 GMT", "Wed Oct 21 07:28:00 2015",
                             "Wed, 21-Oct-2015 07:28:00 GMT"}) {
        auto cookie = read_set_cookie(std::string("c=1; Expires=") + date, at, 0);
        ASSERT_TRUE(cookie) << date;
        EXPECT_EQ(cookie->expires_ms, when) << date;
    }
    auto unread = read_set_cookie("c=1; Expires=soon", at, 0);
    ASSERT_TRUE(unread);
    EXPECT_FALSE(unread->expires_ms);
}

} // namespace
} // namespace wyvel::calls
