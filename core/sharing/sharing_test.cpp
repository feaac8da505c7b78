#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/config.hpp"
#include "core/config/config_file.hpp"
#include "core/config/sharing_settings.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/sharing/named_domain.hpp"
#include "core/sharing/provider_client.hpp"
#include "core/sharing/quick_tunnel.hpp"
#include "core/sharing/sharing_of.hpp"
#include "core/sharing/sharing_settings.hpp"
#include "core/sharing/sharing_state.hpp"
#include "core/sharing/shares.hpp"

#include "tests/support/publisher.hpp"

#include <boost/asio/ip/udp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
// Before ldns, which otherwise makes `true` and `false` numbers.
#include <stdbool.h>
#include <ldns/ldns.h>

#include <atomic>
#include <thread>

namespace wyvel::sharing {
namespace {

namespace fs = std::filesystem;
using wyvel::testing::TempFolder;
namespace http = proxy::http;

struct SharingEngine {
    TempFolder home;
    std::shared_ptr<engine::Engine> engine = [this] {
        auto e = engine::testing::test_engine(home.path());
        sharing_of(*e) = make_state();
        proxy_of(*e) = proxy::new_proxy_state("test");
        return e;
    }();
    fs::path secrets() const { return home.path() / "secrets" / "sharing.json"; }
};

TEST(SharingSecrets, WrittenPrivateWithOnlyWhatIsSetAndReadBack) {
    SharingEngine s;
    ASSERT_TRUE(write_sharing_secrets(*s.engine, {}));
    EXPECT_EQ(testing::read_file(s.secrets()), "{}");
    config::SharingSecrets only_password;
    only_password.password = "hunter2";
    ASSERT_TRUE(write_sharing_secrets(*s.engine, only_password));
    EXPECT_EQ(testing::read_file(s.secrets()), "{\n  \"password\": \"hunter2\"\n}");
    EXPECT_EQ(testing::mode_of(s.secrets()), 0600u);
    EXPECT_EQ(testing::mode_of(s.secrets().parent_path()), 0700u);
    EXPECT_EQ(read_sharing_secrets(*s.engine).record, only_password);
    EXPECT_TRUE(sharing_of(*s.engine)->has_password);
}

TEST(SharingSecrets, NullsAndUnknownMembersReadAsAbsentWhileBrokenFilesAreSetAside) {
    SharingEngine s;
    testing::write_file(s.secrets(), R"({"apiToken": null, "colour": [1], "turnKey": {"id": "k", "token": "t"}})");
    auto read = read_sharing_secrets(*s.engine);
    EXPECT_FALSE(read.kept);
    EXPECT_FALSE(read.record.api_token);
    ASSERT_TRUE(read.record.turn_key);
    EXPECT_EQ(read.record.turn_key->token, "t");

    for (std::string_view broken : {"", "[]", "{\"password\": \"a\", \"password\": \"b\"}", "{\"turnKey\": {\"id\": \"k\"}}",
                                    "{\"password\": 7}", "{} x"}) {
        testing::write_file(s.secrets(), broken);
        auto set_aside = read_sharing_secrets(*s.engine);
        ASSERT_TRUE(set_aside.kept) << broken;
        EXPECT_EQ(set_aside.record, config::SharingSecrets{}) << broken;
        EXPECT_EQ(testing::read_file(*set_aside.kept), broken);
        EXPECT_FALSE(fs::exists(s.secrets()));
        EXPECT_FALSE(read_sharing_secrets(*s.engine).kept);
        fs::remove(*set_aside.kept);
    }
}

TEST(AddressRanges, ReadAsTypedOrRefused) {
    struct Case {
        std::string_view text;
        bool ok;
    };
    for (const auto& [text, ok] : std::initializer_list<Case>{
             {" 10.0.0.1 ", true},
             {"203.0.113.7/24", true},
             {"10.0.0.0/+8", true},
             {"10.0.0.0/008", true},
             {"::1", true},
             {"2001:db8::/32", true},
             {"10.0.0.0/33", false},
             {"::/129", false},
             {"10.0.0.0/", false},
             {"10.0.0.0/-1", false},
             {"10.0.0.0/x", false},
             {"10.0.0.0/++8", false},
             {"[::1]", false},
             {"fe80::1%eth0", false},
             {"example.com", false},
             {"10.0.0", false},
             {"", false},
         }) {
        EXPECT_EQ(parse_address_range(text).has_value(), ok) << text;
    }
    auto range = parse_address_range("203.0.113.7/24");
    ASSERT_TRUE(range);
    EXPECT_TRUE(proxy::network_contains(*range, "203.0.113.200"));
    EXPECT_FALSE(proxy::network_contains(*range, "203.0.114.1"));
    EXPECT_TRUE(proxy::network_contains(*range, "::ffff:203.0.113.9"));
}

engine::EngineResult<void> change(SharingEngine& s, std::string_view body) {
    auto change = read_sharing_change(engine::sharing_snapshot(*s.engine), nlohmann::json::parse(body));
    if (!change) return std::unexpected(change.error());
    return set_sharing_settings(*s.engine, std::move(*change));
}

std::string refusal(const engine::EngineResult<void>& result) { return result ? "ok" : result.error().text(); }

TEST(SharingSettingsChange, RefusalsWriteNothing) {
    SharingEngine s;
    ASSERT_EQ(refusal(change(s, R"({"password": "pw", "protected": true})")), "ok");
    const auto before_file = testing::read_file(s.home.path() / "config.toml");
    struct Case {
        std::string_view body;
        std::string_view text;
    };
    for (const auto& [body, text] : std::initializer_list<Case>{
             {R"([1])", "Send the sharing settings as an object"},
             {R"({"allowedIps": ["10.0.0.1", " 10.0.0.0/33 "]})", " 10.0.0.0/33  isn't an IP address or range like 203.0.113.0/24"},
             {R"({"restrictIps": true, "allowedIps": []})", "Add at least one address first"},
             {R"({"useDomain": true})", "Connect a domain first"},
             {R"({"password": ""})", "Choose a password first"},
             {R"({"expireMinutes": -1})", ""},
             {R"({"expireMinutes": 4294967296})", ""},
             {R"({"expireMinutes": 1.5})", ""},
             {R"({"allowIndexing": "yes"})", ""},
         }) {
        const auto got = refusal(change(s, body));
        if (text.empty()) EXPECT_TRUE(got.starts_with("Sharing settings: ")) << body << " gave " << got;
        else EXPECT_EQ(got, text) << body;
    }
    EXPECT_EQ(testing::read_file(s.home.path() / "config.toml"), before_file);
    // The refused empty password left the stored one in place, so the share stays protected.
    EXPECT_EQ(read_sharing_secrets(*s.engine).record.password, "pw");
}

TEST(SharingSettingsChange, ABodyChangesOnlyWhatItHoldsAndTheProxyFollows) {
    SharingEngine s;
    ASSERT_EQ(refusal(change(s, R"({"restrictIps": true, "allowedIps": ["203.0.113.0/24"], "expireMinutes": 30})")), "ok");
    ASSERT_EQ(refusal(change(s, R"({"allowIndexing": true, "domain": null, "hasPassword": false, "colour": 1})")), "ok");
    const auto settings = engine::sharing_snapshot(*s.engine);
    EXPECT_TRUE(settings.restrict_ips);
    EXPECT_EQ(settings.allowed_ips, std::vector<std::string>{"203.0.113.0/24"});
    EXPECT_EQ(settings.expire_minutes, 30u);
    EXPECT_TRUE(settings.allow_indexing);
    auto saved = config::load_config(s.home.path());
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved->config.sharing, settings);

    auto rules = proxy_of(*s.engine)->sharing.get();
    EXPECT_FALSE(rules.no_index);
    EXPECT_FALSE(rules.password);
    EXPECT_TRUE(proxy::address_allowed(rules, "203.0.113.5"));
    EXPECT_FALSE(proxy::address_allowed(rules, "198.51.100.1"));

    ASSERT_EQ(refusal(change(s, R"({"expireMinutes": null, "password": "pw", "protected": true})")), "ok");
    EXPECT_FALSE(engine::sharing_snapshot(*s.engine).expire_minutes);
    EXPECT_EQ(proxy_of(*s.engine)->sharing.get().password, "pw");
    // The password never reaches config.toml.
    EXPECT_EQ(testing::read_file(s.home.path() / "config.toml").find("pw\""), std::string::npos);
}

TEST(SharingRules, ProtectedWithoutAStoredPasswordAdmitsNobody) {
    SharingEngine s;
    ASSERT_TRUE(engine::change_settings(*s.engine, [](config::Config& c) {
        c.sharing->protected_ = true;
        c.sharing->restrict_ips = true;
        c.sharing->allowed_ips = {"not an address"};
    }));
    apply_sharing_settings(*s.engine);
    auto rules = proxy_of(*s.engine)->sharing.get();
    ASSERT_TRUE(rules.password);
    http::fields headers;
    headers.set(http::field::authorization, "Basic Og==");  // an empty password
    EXPECT_FALSE(proxy::shared_password_accepted(rules, headers));
    ASSERT_TRUE(rules.allowed_networks);
    EXPECT_TRUE(rules.allowed_networks->empty());
    EXPECT_FALSE(proxy::address_allowed(rules, "127.0.0.1"));
}

TEST(ShareLifecycle, SharingBeforeTheListenerIsBoundRecordsNothing) {
    SharingEngine s;
    sites::Site site;
    site.name = "shop";
    site.domain = "shop.test";
    auto shared = testing::run(share_site(s.engine, site));
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().text(), "Sharing isn't ready yet. Try again in a moment.");
    EXPECT_FALSE(share_for_site(*s.engine, "shop"));
}

TEST(QuickTunnelAddress, OnlyAddressesSinceTheLatestStartCount) {
    const std::string a = "https://one-two.trycloudflare.com";
    const std::string b = "https://three-four.trycloudflare.com";
    EXPECT_EQ(quick_tunnel_address_in_line("|  " + a + "  |"), a);
    EXPECT_EQ(quick_tunnel_address_in_line("see https://example.com then " + a), std::nullopt);
    EXPECT_EQ(quick_tunnel_address_in_line("https://trycloudflare.com.evil"), std::nullopt);
    EXPECT_EQ(quick_tunnel_address_in_line(a + "\u00a0rest"), a);

    struct Case {
        std::vector<std::string> lines;
        std::optional<std::string> found;
    };
    for (const auto& [lines, found] : std::vector<Case>{
             {{"INF " + a, "Starting cloudflared tunnel"}, std::nullopt},
             {{"INF " + a, "Starting cloudflared tunnel", "INF " + b}, b},
             {{"INF " + a, "Starting"}, a},
             {{"INF " + a, "INF nothing here"}, a},
         }) {
        EXPECT_EQ(find_quick_tunnel_address(lines), found) << lines.back();
    }
}

TEST(NamedDomain, PatternsHostsAndTunnelNames) {
    struct Case {
        std::string_view pattern;
        std::optional<std::string_view> problem;
    };
    for (const auto& [pattern, problem] : std::initializer_list<Case>{
             {"{site}.example.com", std::nullopt},
             {"{site}-dev.example.com", std::nullopt},
             {"{site}-{site}.example.com", std::nullopt},
             {"dev.example.com", "The address pattern needs {site} in it"},
             {"{site}.example.org", "The address must end in .example.com"},
             {"{site}.dev.example.com",
              "Use one level below example.com, like {site}.example.com or {site}-dev.example.com: Cloudflare's free "
              "certificate doesn't cover deeper names"},
             {"{site}_x.example.com", "Use letters, numbers and dashes around {site}"},
             {"{site} x.example.com", "Use letters, numbers and dashes around {site}"},
         }) {
        EXPECT_EQ(check_address_pattern_chars(pattern, "example.com"), problem) << pattern;
    }
    EXPECT_EQ(share_host_name("{site}-dev.example.com", "Shop"), "shop-dev.example.com");
    EXPECT_EQ(tunnel_name_for_host("Dev_Box"), "wyvel-dev-box");
    EXPECT_EQ(tunnel_name_for_host(" box-. \n"), "wyvel-box");
    EXPECT_EQ(tunnel_name_for_host(""), "wyvel-");
}

TEST(ProviderClient, RefusalTexts) {
    EXPECT_EQ(refusal_text(403, {"Invalid API Token"}),
              "Cloudflare refused the token: Invalid API Token. It needs Account › Cloudflare Tunnel › Edit, Zone › DNS "
              "› Edit and Zone › Zone › Read.");
    EXPECT_EQ(refusal_text(401, {}),
              "Cloudflare refused the token: . It needs Account › Cloudflare Tunnel › Edit, Zone › DNS › Edit and "
              "Zone › Zone › Read.");
    EXPECT_EQ(refusal_text(500, {"a", "b"}), "a; b");
    EXPECT_EQ(refusal_text(502, {}), "Cloudflare answered 502 Bad Gateway");
    EXPECT_EQ(refusal_text(299, {}), "Cloudflare answered 299 <unknown status code>");
}

} // namespace
} // namespace wyvel::sharing

namespace wyvel::sharing {
namespace {

using testing::FakeReply;
using testing::ok_reply;
using testing::status_reply;

std::string envelope(const nlohmann::json& result) {
    return nlohmann::json{{"success", true}, {"errors", nlohmann::json::array()}, {"result", result}}.dump();
}

constexpr std::string_view zone_id = "fedcba9876543210fedcba9876543210";
constexpr std::string_view record_id = "0123456789abcdef0123456789abcdef";

class ProviderCalls : public ::testing::Test {
protected:
    CloudflareClient client() const { return {"the-token", provider.origin() + "/v4"}; }
    std::string records(std::string_view host) const {
        return fmt::format("/v4/zones/{}/dns_records?type=CNAME&name={}", zone_id, host);
    }
    testing::Publisher provider;
};

TEST_F(ProviderCalls, EnvelopesAndRefusalsBecomeOneSentence) {
    provider.route("/v4/user/tokens/verify", ok_reply(envelope({{"status", "disabled"}})));
    EXPECT_EQ(testing::run(verify_cloudflare_token(client())).error(), "This token is disabled");
    provider.route("/v4/user/tokens/verify", ok_reply(envelope(nlohmann::json::object())));
    EXPECT_TRUE(testing::run(verify_cloudflare_token(client())));
    EXPECT_EQ(provider.requests().back().authorization, "Bearer the-token");

    provider.route("/v4/zones?per_page=50&status=active",
                   status_reply(403, R"({"success":false,"errors":[{"message":"Invalid API Token"}]})"));
    EXPECT_EQ(testing::run(list_cloudflare_zones(client())).error(), refusal_text(403, {"Invalid API Token"}));
    provider.route("/v4/zones?per_page=50&status=active", status_reply(502, "<html>bad gateway</html>"));
    EXPECT_EQ(testing::run(list_cloudflare_zones(client())).error(), "Cloudflare answered 502 Bad Gateway");
    provider.route("/v4/zones?per_page=50&status=active",
                   ok_reply(envelope({{{"id", zone_id}, {"name", "example.com"}, {"account", {{"id", record_id}}}},
                                      {{"id", zone_id}, {"name", "example.org"}},
                                      {{"id", "../../x"}, {"name", "example.net"}, {"account", {{"id", record_id}}}}})));
    auto zones = testing::run(list_cloudflare_zones(client()));
    ASSERT_TRUE(zones);
    ASSERT_EQ(zones->size(), 1u);
    EXPECT_EQ(zones->front().name, "example.com");

    provider.route(fmt::format("/v4/accounts/{}/cfd_tunnel/{}/token", record_id, record_id), ok_reply(R"({"success":true})"));
    EXPECT_EQ(testing::run(cloudflare_tunnel_token(client(), std::string(record_id), std::string(record_id))).error(),
              "Cloudflare didn't return the tunnel token");

    // Ids that aren't the provider's never reach a request path.
    provider.forget_requests();
    EXPECT_FALSE(testing::run(delete_cloudflare_tunnel(client(), "../zones", std::string(record_id))));
    EXPECT_FALSE(testing::run(find_dns_record(client(), std::string(zone_id), "a/../b")));
    EXPECT_TRUE(provider.requests().empty());

    CloudflareClient nowhere{"t", "http://127.0.0.1:1/v4"};
    EXPECT_EQ(testing::run(verify_cloudflare_token(nowhere)).error(),
              "Couldn't reach Cloudflare. Check your internet connection.");
}

TEST_F(ProviderCalls, DnsRecordsAreReplacedNeverDoubledAndOnlyExistingOnesDeleted) {
    provider.route(records("new.example.com"), ok_reply(envelope(nlohmann::json::array())));
    provider.route(records("old.example.com"), ok_reply(envelope({{{"id", record_id}}})));
    provider.route("POST", fmt::format("/v4/zones/{}/dns_records", zone_id), ok_reply(envelope(nullptr)));
    provider.route("PUT", fmt::format("/v4/zones/{}/dns_records/{}", zone_id, record_id), ok_reply(envelope(nullptr)));
    provider.route("DELETE", fmt::format("/v4/zones/{}/dns_records/{}", zone_id, record_id), ok_reply(envelope(nullptr)));

    ASSERT_TRUE(testing::run(put_dns_record(client(), std::string(zone_id), "new.example.com", "tunnelid")));
    auto posted = provider.requests().back();
    EXPECT_EQ(posted.method, "POST");
    EXPECT_EQ(nlohmann::json::parse(posted.body),
              nlohmann::json::parse(R"({"type": "CNAME", "name": "new.example.com", "content": "tunnelid.cfargotunnel.com",
                                       "proxied": true, "comment": "Shared from Quenlo"})"));
    ASSERT_TRUE(testing::run(put_dns_record(client(), std::string(zone_id), "old.example.com", "tunnelid")));
    EXPECT_EQ(provider.requests().back().method, "PUT");

    provider.forget_requests();
    ASSERT_TRUE(testing::run(delete_dns_record(client(), std::string(zone_id), "new.example.com")));
    EXPECT_EQ(provider.requests().size(), 1u);
    ASSERT_TRUE(testing::run(delete_dns_record(client(), std::string(zone_id), "old.example.com")));
    EXPECT_EQ(provider.requests().back().method, "DELETE");
}

// An authoritative server for the tests' zones that also names itself ("localhost.") as their
// name server: "pub." names exist, "nx." names don't, "lame." names get a non-authoritative answer.
class FakeNameServer {
public:
    FakeNameServer() : socket_(io_, udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeNameServer() {
        stopping_ = true;
        boost::system::error_code ec;
        socket_.send_to(boost::asio::buffer("x", 1), socket_.local_endpoint(), 0, ec);
        thread_.join();
    }
    std::uint16_t port() const { return socket_.local_endpoint().port(); }
    int questions(std::uint16_t type) const { return type == dns_type_ns ? ns_questions_.load() : a_questions_.load(); }

private:
    using udp = boost::asio::ip::udp;

    void serve() {
        std::array<std::uint8_t, 1500> buffer{};
        while (!stopping_) {
            udp::endpoint from;
            boost::system::error_code ec;
            const auto got = socket_.receive_from(boost::asio::buffer(buffer), from, 0, ec);
            if (ec || stopping_) continue;
            ldns_pkt* query = nullptr;
            if (ldns_wire2pkt(&query, buffer.data(), got) != LDNS_STATUS_OK) continue;
            const ldns_rr* question = ldns_rr_list_rr(ldns_pkt_question(query), 0);
            char* owner_text = ldns_rdf2str(ldns_rr_owner(question));
            const std::string owner(owner_text);
            std::free(owner_text);
            ldns_pkt* reply = ldns_pkt_new();
            ldns_pkt_set_id(reply, ldns_pkt_id(query));
            ldns_pkt_set_qr(reply, true);
            ldns_pkt_push_rr(reply, LDNS_SECTION_QUESTION, ldns_rr_clone(question));
            std::string answer;
            if (ldns_rr_get_type(question) == LDNS_RR_TYPE_NS) {
                ++ns_questions_;
                answer = owner + " 60 IN NS localhost.";
            } else {
                ++a_questions_;
                ldns_pkt_set_aa(reply, !owner.starts_with("lame."));
                if (owner.starts_with("nx.")) ldns_pkt_set_rcode(reply, LDNS_RCODE_NXDOMAIN);
                else answer = owner + " 60 IN A 192.0.2.1";
            }
            if (!answer.empty()) {
                ldns_rr* record = nullptr;
                if (ldns_rr_new_frm_str(&record, answer.c_str(), 0, nullptr, nullptr) == LDNS_STATUS_OK)
                    ldns_pkt_push_rr(reply, LDNS_SECTION_ANSWER, record);
            }
            std::uint8_t* wire = nullptr;
            std::size_t size = 0;
            if (ldns_pkt2wire(&wire, reply, &size) == LDNS_STATUS_OK) {
                socket_.send_to(boost::asio::buffer(wire, size), from, 0, ec);
                std::free(wire);
            }
            ldns_pkt_free(reply);
            ldns_pkt_free(query);
        }
    }

    boost::asio::io_context io_;
    udp::socket socket_;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> ns_questions_ = 0;
    std::atomic<int> a_questions_ = 0;
    std::thread thread_;
};

class NamePublication : public ::testing::Test {
protected:
    TunnelChecks checks() const {
        TunnelChecks c;
        c.resolver = boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), server.port());
        c.name_server_port = server.port();
        c.publish_wait = std::chrono::seconds(3);
        return c;
    }
    Publication check(std::string host) {
        return testing::run(host_published(std::move(host), "example.com", checks(), &cache));
    }
    FakeNameServer server;
    NameServerCache cache;
};

TEST_F(NamePublication, AuthoritativeAnswersDecideAndTheZoneIsDiscoveredOnce) {
    EXPECT_EQ(check("pub.example.com..."), Publication::published);
    EXPECT_EQ(check("nx.example.com"), Publication::not_published);
    EXPECT_EQ(check("lame.example.com"), Publication::unknown);
    EXPECT_EQ(server.questions(dns_type_ns), 1);
    EXPECT_EQ(testing::run(host_published_within(std::chrono::milliseconds(0), "pub.example.com", "example.com", checks(),
                                                 &cache)),
              Publication::not_published);
}

TEST_F(NamePublication, AnAddressWaitsForAReadyConnectionThenForItsName) {
    testing::Publisher metrics;
    QuickPublishCheck progress;
    progress.checks = checks();
    progress.metrics = metrics.origin().substr(7);
    progress.cache = &cache;

    metrics.route("/ready", ok_reply(R"({"readyConnections": 0})"));
    EXPECT_FALSE(testing::run(quick_address_ready("https://pub.trycloudflare.com", &progress)));
    EXPECT_FALSE(progress.waiting());
    EXPECT_EQ(server.questions(dns_type_a), 0);

    // Readiness that can't be read lets the name check decide.
    metrics.route("/ready", ok_reply(R"({"connections": 4})"));
    EXPECT_FALSE(testing::run(quick_address_ready("https://nx.trycloudflare.com", &progress)));
    EXPECT_TRUE(progress.waiting());
    EXPECT_TRUE(testing::run(quick_address_ready("https://pub.trycloudflare.com", &progress)));
    EXPECT_FALSE(progress.url);
    EXPECT_GE(server.questions(dns_type_a), 2);
}

} // namespace
} // namespace wyvel::sharing
