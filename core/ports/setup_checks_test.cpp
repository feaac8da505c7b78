#include "core/ports/setup_checks.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/codec/json_codec.hpp"
#include "core/ports/holder_child.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace wyvel::ports {
namespace {

using namespace std::chrono_literals;

TEST(ResolvedRule, OneDropInWithServerDomainAndMarker) {
    struct Case {
        const char* name;
        const char* text;
        bool found;
    };
    const Case cases[] = {
        {"the set-up's file", "# Quenlo\n[Resolve]\nDNS=127.0.0.1:5353\nDomains=~test\n", true},
        {"domain in capitals, CR LF lines", "# Quenlo\r\n[Resolve]\r\nDNS=127.0.0.1:5353\r\nDomains=~TEST\r\n", true},
        {"our server second in the list", "# Quenlo\n[Resolve]\nDNS=10.0.0.1:53 127.0.0.1:5353\nDomains=~test\n",
         true},
        {"our domain second, lines added up",
         "; Quenlo\n[Resolve]\nDNS=10.0.0.1\nDNS=127.0.0.1:5353\nDomains=~local ~test\n", true},
        {"a server on another port", "# Quenlo\n[Resolve]\nDNS=127.0.0.1:53\nDomains=~test\n", false},
        {"a server without the port", "# Quenlo\n[Resolve]\nDNS=127.0.0.1\nDomains=~test\n", false},
        {"a search domain, not a routing one", "# Quenlo\n[Resolve]\nDNS=127.0.0.1:5353\nDomains=test\n", false},
        {"an emptied server list", "# Quenlo\n[Resolve]\nDNS=127.0.0.1:5353\nDNS=\nDomains=~test\n", false},
        {"the marker in other letter case", "# quenlo\n[Resolve]\nDNS=127.0.0.1:5353\nDomains=~test\n", false},
        {"the marker with more words", "# Quenlo rule\n[Resolve]\nDNS=127.0.0.1:5353\nDomains=~test\n", false},
        {"no marker", "[Resolve]\nDNS=127.0.0.1:5353\nDomains=~test\n", false},
        {"keys outside [Resolve]", "# Quenlo\n[Other]\nDNS=127.0.0.1:5353\nDomains=~test\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(resolved_rule_in(c.text, "test", 5353), c.found) << c.name;

    EXPECT_TRUE(resolved_rule_in("# Quenlo\n[Resolve]\nDNS=127.0.0.1\nDomains=~test\n", "test", 53))
        << "port 53 needs no port in the server";
    EXPECT_FALSE(resolved_rule_in("# Quenlo\n[Resolve]\nDNS=127.0.0.1:5353\nDomains=~test\n", "local", 5353));
}

TEST(ResolvedRule, ReadFromTheDropInFile) {
    wyvel::testing::TempFolder dir;
    auto path = dir / "quenlo.conf";
    EXPECT_FALSE(dns_policy_query("test", 5353, path)) << "no file, no rule";
    std::ofstream(path) << "# Quenlo\n[Resolve]\nDNS=127.0.0.1:5353\nDomains=~test\n";
    EXPECT_TRUE(dns_policy_query("test", 5353, path));
}

TEST(ResolvedRule, OnlyAPositiveAnswerIsKeptForTenSeconds) {
    using api::DnsVia;
    RuleCache cache;
    int queries = 0;
    DnsVia answer = DnsVia::network_manager;
    auto query = [&] {
        ++queries;
        return answer;
    };
    const auto t0 = RuleCache::Clock::time_point{} + 1h;
    EXPECT_EQ(cache.check("test", 53, t0, query), DnsVia::network_manager);
    answer = DnsVia::systemd_resolved;
    EXPECT_EQ(cache.check("test", 53, t0 + 9s, query), DnsVia::network_manager) << "the kept answer names its resolver";
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(cache.check("local", 53, t0 + 9s, query), DnsVia::systemd_resolved) << "another tld asks again";
    EXPECT_EQ(queries, 2);
    answer = DnsVia::none;
    EXPECT_EQ(cache.check("local", 53, t0 + 20s, query), DnsVia::none);
    EXPECT_EQ(cache.check("local", 53, t0 + 20s, query), DnsVia::none);
    EXPECT_EQ(queries, 4) << "a negative answer is never reused";
}

TEST(DnsmasqRule, OneServerLineAndMarker) {
    struct Case {
        const char* name;
        const char* text;
        bool found;
    };
    const Case cases[] = {
        {"the set-up's file", "# Quenlo\n# Written by Quenlo\nserver=/test/127.0.0.1#5353\n", true},
        {"spaces and capitals, CR LF lines", "# Quenlo\r\nserver = /TEST/127.0.0.1#5353\r\n", true},
        {"among other lines", "# Quenlo\nserver=/local/10.0.0.1\nno-resolv\nserver=/test/127.0.0.1#5353\n", true},
        {"another port", "# Quenlo\nserver=/test/127.0.0.1#53\n", false},
        {"no port", "# Quenlo\nserver=/test/127.0.0.1\n", false},
        {"another domain", "# Quenlo\nserver=/test.com/127.0.0.1#5353\n", false},
        {"every domain", "# Quenlo\nserver=127.0.0.1#5353\n", false},
        {"an address rule", "# Quenlo\naddress=/test/127.0.0.1\n", false},
        {"commented out", "# Quenlo\n#server=/test/127.0.0.1#5353\n", false},
        {"no marker", "server=/test/127.0.0.1#5353\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dnsmasq_rule_in(c.text, "test", 5353), c.found) << c.name;
    EXPECT_TRUE(dnsmasq_rule_in("# Quenlo\nserver=/test/127.0.0.1\n", "test", 53)) << "port 53 needs no port";
}

// The state says whose rule is in place: resolved's when both are there, as the set-up prefers it.
TEST(DnsmasqRule, TheStateNamesWhoseRuleIsInPlace) {
    using api::DnsVia;
    wyvel::testing::TempFolder root;
    EXPECT_EQ(dns_rule_via("test", 5353, root.path()), DnsVia::none);
    wyvel::testing::write_file(root / "etc/NetworkManager/dnsmasq.d/quenlo.conf", "# Quenlo\nserver=/test/127.0.0.1#5353\n");
    EXPECT_EQ(dns_rule_via("test", 5353, root.path()), DnsVia::network_manager);
    EXPECT_EQ(dns_rule_via("test", 53, root.path()), DnsVia::none) << "a rule for another port is no rule";
    wyvel::testing::write_file(root / "etc/systemd/resolved.conf.d/quenlo.conf",
                               "# Quenlo\n[Resolve]\nDNS=127.0.0.1:5353\nDomains=~test\n");
    EXPECT_EQ(dns_rule_via("test", 5353, root.path()), DnsVia::systemd_resolved);

    // Clients read it as the state's setup.dnsVia, left out while no rule is in place.
    EXPECT_EQ(codec::write_json(api::SetupView{.tld = "test", .dns_rule = true, .dns_via = DnsVia::network_manager}),
              R"({"portsFallback":false,"httpPort":0,"httpsPort":0,"dnsPort":0,"tld":"test","dnsRule":true,)"
              R"("caTrusted":false,"portsAllowed":false,"dnsVia":"networkManager"})");
    EXPECT_EQ(codec::write_json(api::SetupView{.tld = "test"}).find("dnsVia"), std::string::npos);
}

TEST(SetupPortChecks, ThreeRowsWithOwnersAndJsonForm) {
    int fd = -1;
    auto own_dns = testing::hold_socket(SOCK_DGRAM, 0, false, &fd);
    ASSERT_NE(own_dns, 0);
    auto rows = setup_port_checks(own_dns);
    ::close(fd);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].what, "127.0.0.1:80");
    EXPECT_EQ(rows[0].note, "Web traffic");
    EXPECT_EQ(rows[1].what, "127.0.0.1:443");
    EXPECT_EQ(rows[1].note, "HTTPS traffic");
    EXPECT_EQ(rows[2], (PortCheck{.what = fmt::format("127.0.0.1:{}", own_dns),
                                  .note = "Quenlo's DNS server for .test",
                                  .holder = std::nullopt,
                                  .ours = true}));

    testing::HolderChild child([] { return testing::hold_socket(SOCK_DGRAM, 0); });
    ASSERT_TRUE(child.ok());
    auto held = setup_port_checks(child.value())[2];
    EXPECT_FALSE(held.ours);
    EXPECT_EQ(held.holder, fmt::format("ports_tests (pid {})", child.pid()));

    EXPECT_EQ(codec::write_json(PortCheck{.what = "127.0.0.1:80", .note = "Web traffic", .holder = std::nullopt, .ours = false}),
              R"({"what":"127.0.0.1:80","note":"Web traffic","ours":false})");
    EXPECT_EQ(codec::write_json(held),
              fmt::format(R"j({{"what":"127.0.0.1:{}","note":"Quenlo's DNS server for .test","holder":"ports_tests (pid {})","ours":false}})j",
                          child.value(), child.pid()));
}

// The port permission counts as applied exactly while the program carries set-up's capability.
TEST(BindCapability, ReadFromTheProgramsFile) {
    wyvel::testing::TempFolder folder;
    const auto program = folder / "wyveld";
    std::filesystem::copy_file("/proc/self/exe", program);
    EXPECT_FALSE(bind_capability_set(program));
    EXPECT_FALSE(bind_capability_set(folder / "missing"));
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/setcap")) GTEST_SKIP() << "setting a capability needs root and setcap";
    const std::string set = "/usr/sbin/setcap cap_net_bind_service=+ep '" + program.string() + "'";
    ASSERT_EQ(std::system(set.c_str()), 0);
    EXPECT_TRUE(bind_capability_set(program));
    const std::string cleared = "/usr/sbin/setcap -r '" + program.string() + "'";
    ASSERT_EQ(std::system(cleared.c_str()), 0);
    EXPECT_FALSE(bind_capability_set(program));
}

} // namespace
} // namespace wyvel::ports
