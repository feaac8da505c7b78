#include "app/install/setup_files.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/ports/setup_checks.hpp"

#include <gtest/gtest.h>

using namespace wyvel::app;

TEST(SetupFiles, TopLevelDomainRule) {
    for (auto [tld, ok] : std::initializer_list<std::pair<const char*, bool>>{
             {"test", true}, {"a", true}, {"dev-1", true}, {"Test", false}, {".test", false}, {"", false},
             {"1test", false}, {"test-", false}, {"te st", false}, {"te/st", false}})
        EXPECT_EQ(valid_tld(tld), ok) << tld;
    EXPECT_TRUE(valid_tld(std::string(63, 'a')));
    EXPECT_FALSE(valid_tld(std::string(64, 'a')));
}

TEST(SetupFiles, TheDropInIsTheRuleTheDaemonLooksFor) {
    EXPECT_TRUE(wyvel::ports::resolved_rule_in(resolved_drop_in("test", 5353), "test", 5353));
    EXPECT_TRUE(wyvel::ports::resolved_rule_in(resolved_drop_in("test", 53), "test", 53));
    EXPECT_FALSE(wyvel::ports::resolved_rule_in(resolved_drop_in("test", 5353), "dev", 5353));
    EXPECT_EQ(dnsmasq_drop_in("test", 5353).find("server=/test/127.0.0.1#5353\n") != std::string::npos, true);
}

TEST(SetupFiles, HelperArgumentsAreChecked) {
    std::string error;
    auto ok = parse_setup_arguments({"setup", "--tld", "test", "--dns-port", "5353", "--ca", "/home/u/.local/share/Quenlo/ca/wyvel-ca.pem"},
                                    false, error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(setup_arguments(*ok), (std::vector<std::string>{"setup", "--tld", "test", "--dns-port", "5353", "--ca",
                                                               "/home/u/.local/share/Quenlo/ca/wyvel-ca.pem"}));
    struct Case {
        std::vector<std::string> args;
        bool root_allowed;
        const char* error;
    };
    const std::vector<Case> refused = {
        {{"setup", "--tld", "Te", "--dns-port", "53", "--ca", "/d/ca/wyvel-ca.pem"}, false,
         "\"Te\" isn't a valid top-level domain. Use lowercase letters, digits and hyphens, starting with a letter, then run setup again."},
        {{"setup", "--tld", "test", "--dns-port", "0", "--ca", "/d/ca/wyvel-ca.pem"}, false, "\"0\" isn't a port number."},
        {{"setup", "--tld", "test", "--dns-port", "53x", "--ca", "/d/ca/wyvel-ca.pem"}, false, "\"53x\" isn't a port number."},
        {{"setup", "--tld", "test", "--dns-port", "53", "--ca", "/d/ca/../../etc/shadow"}, false,
         "The certificate must be the daemon's ca/wyvel-ca.pem, given by its full path."},
        {{"setup", "--tld", "test", "--dns-port", "53", "--ca", "d/ca/wyvel-ca.pem"}, false,
         "The certificate must be the daemon's ca/wyvel-ca.pem, given by its full path."},
        {{"setup", "--tld", "test", "--dns-port", "53", "--ca", "/d/ca/wyvel-ca.pem", "--root", "/tmp/r"}, false,
         "Unexpected argument --root."},
        {{"setup", "--tld", "test", "--tld", "x", "--dns-port", "53", "--ca", "/d/ca/wyvel-ca.pem"}, false,
         "Unexpected argument --tld."},
        {{"setup", "--tld", "test"}, false, "Set-up needs --tld, --dns-port and --ca."},
        {{"remove", "--tld", "test"}, false, "Unexpected argument --tld."},
        {{"remove", "--steps", "ca,ca"}, false, "\"ca,ca\" isn't a list of set-up steps. Name dns-rule, ca or ports, separated by commas."},
        {{"remove", "--steps", "ca,"}, false, "\"ca,\" isn't a list of set-up steps. Name dns-rule, ca or ports, separated by commas."},
        {{"remove", "--steps", "/etc"}, false, "\"/etc\" isn't a list of set-up steps. Name dns-rule, ca or ports, separated by commas."},
        {{"setup", "--tld", "test", "--dns-port", "53", "--ca", "/d/ca/wyvel-ca.pem", "--steps", "ca"}, false, "Unexpected argument --steps."},
        {{"run", "x"}, false, "Usage: quenlo-setup-helper setup --tld TLD --dns-port PORT --ca FILE | remove"},
    };
    for (const auto& c : refused) {
        error.clear();
        EXPECT_FALSE(parse_setup_arguments(c.args, c.root_allowed, error));
        EXPECT_EQ(error, c.error);
    }
    auto rooted = parse_setup_arguments({"remove", "--root", "/tmp/r"}, true, error);
    ASSERT_TRUE(rooted);
    EXPECT_EQ(rooted->root, "/tmp/r");
    EXPECT_EQ(rooted->steps, SetupSteps{}) << "remove without --steps undoes every step";
    EXPECT_EQ(setup_arguments(*rooted), (std::vector<std::string>{"remove", "--root", "/tmp/r"}));
    // A partial set-up is undone step by step, and the steps reach the helper as they were read.
    auto partial = parse_setup_arguments({"remove", "--steps", "ports,ca"}, false, error);
    ASSERT_TRUE(partial) << error;
    EXPECT_EQ(partial->steps, (SetupSteps{.dns_rule = false, .ca = true, .ports = true}));
    EXPECT_EQ(setup_arguments(*partial), (std::vector<std::string>{"remove", "--steps", "ca,ports"}));
}

// The rule goes where the system really resolves names: resolved when it runs, else
// NetworkManager's dnsmasq when NetworkManager runs with dns=dnsmasq or can be switched to it, else
// nowhere.
TEST(SetupFiles, TheResolverIsTheOneTheSystemRuns) {
    EXPECT_EQ(networkmanager_dns("[main]\nplugins=ifupdown\ndns = dnsmasq\n"), "dnsmasq");
    EXPECT_EQ(networkmanager_dns("[main]\ndns=dnsmasq\n[logging]\ndns=default\n"), "dnsmasq");
    EXPECT_EQ(networkmanager_dns("# dns=dnsmasq\n[ifupdown]\ndns=dnsmasq\n"), std::nullopt);

    wyvel::testing::TempFolder root;
    using wyvel::testing::write_file;
    EXPECT_EQ(system_resolver(root.path()), ResolverKind::none) << "nothing runs";
    write_file(root / "etc/NetworkManager/NetworkManager.conf", "[main]\ndns=dnsmasq\n");
    EXPECT_EQ(system_resolver(root.path()), ResolverKind::none) << "configured but not running";
    std::filesystem::create_directories(root / "run/NetworkManager");
    EXPECT_EQ(system_resolver(root.path()), ResolverKind::dnsmasq);
    // A snippet read later sets it back; one of the same name in /etc hides the packaged one.
    write_file(root / "usr/lib/NetworkManager/conf.d/20-dns.conf", "[main]\ndns=default\n");
    EXPECT_EQ(system_resolver(root.path()), ResolverKind::networkmanager_without_dnsmasq);
    write_file(root / "etc/NetworkManager/conf.d/20-dns.conf", "[main]\ndns=dnsmasq\n");
    EXPECT_EQ(system_resolver(root.path()), ResolverKind::dnsmasq);
    std::filesystem::create_directories(root / "run/systemd/resolve");
    EXPECT_EQ(system_resolver(root.path()), ResolverKind::resolved);

    EXPECT_EQ(no_resolver_text("test", 5353),
              "This system runs neither systemd-resolved nor NetworkManager with dnsmasq, so nothing sends .test names to "
              "Quenlo and they won't resolve. Install systemd-resolved (`sudo apt-get install systemd-resolved`) or set "
              "dns=dnsmasq in NetworkManager's [main] settings, then run setup again; or have your own DNS resolver send "
              ".test to 127.0.0.1 port 5353.");
}

// Success is judged by the system's resolver: localhost is this computer through /etc/hosts.
TEST(SetupFiles, ANameThatResolvesHereIsNoFailure) {
    EXPECT_EQ(loopback_resolution_failure("localhost", std::chrono::seconds(5)), std::nullopt);
    EXPECT_EQ(probe_name("test"), "quenlo-setup-check.test");
    EXPECT_EQ(resolution_failure_text(ResolverKind::none, "test", 53, "quenlo-setup-check.test", "no answer"),
              no_resolver_text("test", 53));
}

// NetworkManager's dnsmasq is turned on only where NetworkManager runs its default DNS handling and
// dnsmasq is installed; any other DNS choice is the user's and is left alone.
TEST(SetupFiles, DnsmasqIsOfferedOnlyOverTheDefaultDnsHandling) {
    struct Case {
        const char* name;
        const char* conf;  // NetworkManager.conf
        bool dnsmasq_installed;
        ResolverKind kind;
    };
    const Case cases[] = {
        {"no dns setting", "[main]\nplugins=ifupdown,keyfile\n", true, ResolverKind::networkmanager},
        {"dns=default", "[main]\ndns=default\n", true, ResolverKind::networkmanager},
        {"no settings file", nullptr, true, ResolverKind::networkmanager},
        {"dnsmasq-base missing", "[main]\nplugins=ifupdown,keyfile\n", false, ResolverKind::networkmanager_without_dnsmasq},
        {"dns=none", "[main]\ndns=none\n", true, ResolverKind::none},
        {"dns=systemd-resolved", "[main]\ndns=systemd-resolved\n", true, ResolverKind::none},
        {"dns=unbound", "[main]\ndns=unbound\n", true, ResolverKind::none},
        {"dns=dnsmasq already", "[main]\ndns=dnsmasq\n", false, ResolverKind::dnsmasq},
    };
    for (const auto& c : cases) {
        wyvel::testing::TempFolder root;
        std::filesystem::create_directories(root / "run/NetworkManager");
        if (c.conf) wyvel::testing::write_file(root / "etc/NetworkManager/NetworkManager.conf", c.conf);
        if (c.dnsmasq_installed) {
            wyvel::testing::write_file(root / "usr/sbin/dnsmasq", "#!/bin/sh\n");
            std::filesystem::permissions(root / "usr/sbin/dnsmasq", std::filesystem::perms(0755));
        }
        EXPECT_EQ(system_resolver(root.path()), c.kind) << c.name;
    }

    // What set-up says where it can't give the resolver a rule.
    EXPECT_EQ(no_rule_text(ResolverKind::resolved, "test", 53), std::nullopt);
    EXPECT_EQ(no_rule_text(ResolverKind::networkmanager, "test", 5353), std::nullopt);
    EXPECT_EQ(no_rule_text(ResolverKind::none, "test", 5353), no_resolver_text("test", 5353));
    EXPECT_EQ(no_rule_text(ResolverKind::networkmanager_without_dnsmasq, "test", 5353),
              "NetworkManager runs here, but without dnsmasq it can't send .test names to Quenlo, so they won't resolve. "
              "Install dnsmasq-base (`sudo apt-get install dnsmasq-base`) or systemd-resolved (`sudo apt-get install "
              "systemd-resolved`), then run setup again; or have your own DNS resolver send .test to 127.0.0.1 port 5353.");
    // dnsmasq holds 127.0.0.1 port 53 itself: a rule there would send its questions back to it.
    for (auto kind : {ResolverKind::networkmanager, ResolverKind::dnsmasq})
        EXPECT_EQ(no_rule_text(kind, "test", 53),
                  "NetworkManager's dnsmasq listens on 127.0.0.1 port 53, which Quenlo's DNS server uses, so it can't "
                  "send .test names to Quenlo. Give Quenlo's DNS server a free port above 1023 (for instance `dns = "
                  "1053` under [ports] in config.toml), restart Quenlo and run setup again; or install systemd-resolved "
                  "(`sudo apt-get install systemd-resolved`) and run setup again.");
}
