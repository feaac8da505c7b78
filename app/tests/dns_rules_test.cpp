#include "app/install/dns_rules.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/ports/setup_checks.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>

using namespace wyvel::app;
using wyvel::testing::read_file;
using wyvel::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Every file below the root with its content.
std::map<std::string, std::string> files_below(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) out[fs::relative(entry.path(), root).string()] = read_file(entry.path());
    return out;
}

// A stock Debian desktop as NetworkManager leaves it: its default DNS handling, a snippet and a
// dnsmasq rule of the user's own, dnsmasq-base installed, and an nmcli that records each call and
// then does what the test asks.
class NetworkManagerRoot : public wyvel::testing::TempFolderTest {
protected:
    const fs::path root = dir / "root";
    const fs::path calls = dir / "nmcli-calls";
    const fs::path pid_file = dir / "nmcli-pid";

    void SetUp() override {
        write_file(root / "etc/NetworkManager/NetworkManager.conf", "[main]\nplugins=ifupdown,keyfile\n\n[ifupdown]\nmanaged=false\n");
        write_file(root / "etc/NetworkManager/conf.d/10-wifi.conf", "[device]\nwifi.backend=iwd\n");
        write_file(root / "etc/NetworkManager/dnsmasq.d/lan.conf", "server=/lan/192.168.1.1\n");
        fs::create_directories(root / "run/NetworkManager");
        write_file(root / "usr/sbin/dnsmasq", "#!/bin/sh\n");
        fs::permissions(root / "usr/sbin/dnsmasq", fs::perms(0755));
        nmcli("exit 0");
    }

    // The fake nmcli's last line, after it has recorded its arguments and its pid.
    void nmcli(const std::string& then) {
        write_file(root / "usr/bin/nmcli", "#!/bin/sh\necho \"$@\" >> '" + calls.string() + "'\necho $$ > '" +
                                              pid_file.string() + "'\n" + then + "\n");
        fs::permissions(root / "usr/bin/nmcli", fs::perms(0755));
    }

    std::string reloads() { return read_file(calls); }
};

} // namespace

// Set-up turns NetworkManager's dnsmasq on beside the rule, and nothing else changes.
TEST_F(NetworkManagerRoot, TurningDnsmasqOnWritesTheRuleAndTheSwitchAndReloads) {
    ASSERT_EQ(system_resolver(root), ResolverKind::networkmanager);
    ASSERT_EQ(no_rule_text(ResolverKind::networkmanager, "test", 5353), std::nullopt);
    auto before = files_below(root);

    ASSERT_EQ(write_dns_rule(root, ResolverKind::networkmanager, "test", 5353), std::nullopt);
    EXPECT_EQ(reload_resolver(root, ResolverKind::networkmanager), std::nullopt);

    auto after = files_below(root);
    const std::string rule = after["etc/NetworkManager/dnsmasq.d/quenlo.conf"];
    const std::string turned_on = after["etc/NetworkManager/conf.d/quenlo.conf"];
    after.erase("etc/NetworkManager/dnsmasq.d/quenlo.conf");
    after.erase("etc/NetworkManager/conf.d/quenlo.conf");
    EXPECT_EQ(after, before) << "only the two files are new, and the user's own are as they were";
    EXPECT_EQ(networkmanager_dns(turned_on), "dnsmasq");
    EXPECT_TRUE(wyvel::ports::dnsmasq_rule_in(rule, "test", 5353)) << rule;
    EXPECT_EQ(reloads(), "general reload\n");
    // What the system and the daemon read back: NetworkManager runs dnsmasq, and Quenlo's rule is in place.
    EXPECT_EQ(system_resolver(root), ResolverKind::dnsmasq);
    EXPECT_EQ(wyvel::ports::dns_rule_via("test", 5353, root), wyvel::api::DnsVia::network_manager);

    // Set-up run again finds dnsmasq on and only writes the rule again.
    ASSERT_EQ(write_dns_rule(root, system_resolver(root), "test", 5353), std::nullopt);
    EXPECT_EQ(read_file(root / "etc/NetworkManager/conf.d/quenlo.conf"), turned_on);
}

// NetworkManager's dnsmasq takes 127.0.0.1 port 53: on that path alone set-up has Quenlo's DNS
// server leave port 53 first, and the rule then forwards to the port it moved to.
TEST_F(NetworkManagerRoot, OnlyADnsmasqPathNeedsPort53FromQuenlo) {
    struct Case {
        const char* what;
        std::function<void()> change;
        bool needs_53;
    };
    const std::vector<Case> cases = {
        {"stock Debian: NetworkManager's default DNS and dnsmasq-base", [] {}, true},
        {"NetworkManager already runs dnsmasq",
         [&] { write_file(root / "etc/NetworkManager/conf.d/dns.conf", "[main]\ndns=dnsmasq\n"); }, true},
        {"systemd-resolved runs", [&] { fs::create_directories(root / "run/systemd/resolve"); }, false},
        {"NetworkManager without dnsmasq-base", [&] { fs::remove(root / "usr/sbin/dnsmasq"); }, false},
        {"no resolver Quenlo can change", [&] { fs::remove_all(root / "run"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        SetUp();
        c.change();
        const auto kind = system_resolver(root);
        EXPECT_EQ(resolver_needs_dns_port(kind, 53), c.needs_53);
        EXPECT_FALSE(resolver_needs_dns_port(kind, 1053));
        EXPECT_EQ(no_rule_text(kind, "test", 53).has_value(), c.needs_53 || kind == ResolverKind::none ||
                                                                   kind == ResolverKind::networkmanager_without_dnsmasq);
    }

    fs::remove_all(root);
    SetUp();
    ASSERT_EQ(no_rule_text(system_resolver(root), "test", 1053), std::nullopt);
    ASSERT_EQ(write_dns_rule(root, system_resolver(root), "test", 1053), std::nullopt);
    EXPECT_EQ(read_file(root / "etc/NetworkManager/dnsmasq.d/quenlo.conf"),
              "# Quenlo\n# Written by Quenlo: sends .test names to Quenlo's DNS server on 127.0.0.1.\n"
              "server=/test/127.0.0.1#1053\n");
    EXPECT_EQ(wyvel::ports::dns_rule_via("test", 1053, root), wyvel::api::DnsVia::network_manager);
    EXPECT_EQ(wyvel::ports::dns_rule_via("test", 53, root), wyvel::api::DnsVia::none) << "the rule names the moved port";
}

TEST_F(NetworkManagerRoot, RemoveTakesBackExactlyWhatSetupWroteAndReloads) {
    const auto before = files_below(root);
    ASSERT_EQ(write_dns_rule(root, ResolverKind::networkmanager, "test", 5353), std::nullopt);
    ASSERT_EQ(remove_dns_rule(root), std::nullopt);
    EXPECT_EQ(files_below(root), before);
    EXPECT_EQ(reloads(), "general reload\n");
    EXPECT_EQ(system_resolver(root), ResolverKind::networkmanager) << "NetworkManager's DNS handling is its default again";

    // A file of the user's own under our name stays, and nothing to remove reloads nothing.
    write_file(root / "etc/NetworkManager/conf.d/quenlo.conf", "[main]\ndns=dnsmasq\n");
    ASSERT_EQ(remove_dns_rule(root), std::nullopt);
    EXPECT_EQ(read_file(root / "etc/NetworkManager/conf.d/quenlo.conf"), "[main]\ndns=dnsmasq\n");
    EXPECT_EQ(reloads(), "general reload\n");

    // A NetworkManager that has stopped isn't asked: it reads its settings when it starts.
    fs::remove(root / "etc/NetworkManager/conf.d/quenlo.conf");
    ASSERT_EQ(write_dns_rule(root, ResolverKind::networkmanager, "test", 5353), std::nullopt);
    fs::remove(root / "run/NetworkManager");
    nmcli("exit 8");
    ASSERT_EQ(remove_dns_rule(root), std::nullopt);
    EXPECT_FALSE(fs::exists(root / "etc/NetworkManager/conf.d/quenlo.conf"));
    EXPECT_FALSE(fs::exists(root / "etc/NetworkManager/dnsmasq.d/quenlo.conf"));
    EXPECT_EQ(reloads(), "general reload\n");
}

// Where NetworkManager already runs dnsmasq, its switch is the user's: Remove leaves it.
TEST_F(NetworkManagerRoot, RemoveLeavesADnsmasqTheUserTurnedOn) {
    write_file(root / "etc/NetworkManager/conf.d/dns.conf", "[main]\ndns=dnsmasq\n");
    ASSERT_EQ(system_resolver(root), ResolverKind::dnsmasq);
    const auto before = files_below(root);
    ASSERT_EQ(write_dns_rule(root, ResolverKind::dnsmasq, "test", 5353), std::nullopt);
    EXPECT_FALSE(fs::exists(root / "etc/NetworkManager/conf.d/quenlo.conf"));
    ASSERT_EQ(remove_dns_rule(root), std::nullopt);
    EXPECT_EQ(files_below(root), before);
}

// A reload that fails or hangs is said, names what to do, and leaves the files in place for the
// next reload and for Remove.
TEST_F(NetworkManagerRoot, AReloadThatFailsOrHangsIsSaidAndLosesNothing) {
    ASSERT_EQ(write_dns_rule(root, ResolverKind::networkmanager, "test", 5353), std::nullopt);
    const auto written = files_below(root / "etc");

    nmcli("echo 'Error: NetworkManager is not running.' >&2\nexit 8");
    EXPECT_EQ(reload_resolver(root, ResolverKind::networkmanager),
              "NetworkManager has Quenlo's rule but didn't read its settings again (nmcli: Error: NetworkManager is not "
              "running.). Restart it (`sudo systemctl restart NetworkManager`), then run setup again.");

    nmcli("exec sleep 600");
    EXPECT_EQ(reload_resolver(root, ResolverKind::networkmanager, std::chrono::milliseconds(200)),
              "NetworkManager has Quenlo's rule but didn't read its settings again (it didn't answer within 1 second). "
              "Restart it (`sudo systemctl restart NetworkManager`), then run setup again.");
    const pid_t hung = std::stoi(read_file(pid_file));
    EXPECT_TRUE(::kill(hung, 0) != 0 && errno == ESRCH) << "the hung nmcli is ended, not left behind";
    EXPECT_EQ(files_below(root / "etc"), written);

    // Remove still takes both back, and says that NetworkManager keeps the rule until it reloads.
    auto removed = remove_dns_rule(root, std::chrono::milliseconds(200));
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, "Quenlo's rule for NetworkManager is removed, but NetworkManager didn't read its settings again "
                        "(it didn't answer within 1 second) and keeps the rule until it does. Restart it (`sudo "
                        "systemctl restart NetworkManager`).");
    EXPECT_FALSE(fs::exists(root / "etc/NetworkManager/conf.d/quenlo.conf"));
    EXPECT_FALSE(fs::exists(root / "etc/NetworkManager/dnsmasq.d/quenlo.conf"));

    fs::remove(root / "usr/bin/nmcli");
    ASSERT_EQ(write_dns_rule(root, ResolverKind::networkmanager, "test", 5353), std::nullopt);
    EXPECT_EQ(reload_resolver(root, ResolverKind::networkmanager),
              "NetworkManager has Quenlo's rule but didn't read its settings again (nmcli isn't installed). Restart it "
              "(`sudo systemctl restart NetworkManager`), then run setup again.");
}

TEST(DnsRules, OnlyFilesThatBeginWithTheMarkerAreSetupsOwn) {
    wyvel::testing::TempFolder dir;
    for (auto [text, ours] : std::initializer_list<std::pair<const char*, bool>>{
             {"# Quenlo\n[main]\n", true}, {"# Quenlo\r\n", true}, {"# Quenlo", true}, {"# Quenlo rule\n", false},
             {"[main]\n# Quenlo\n", false}, {"", false}}) {
        write_file(dir / "f.conf", text);
        EXPECT_EQ(written_by_setup(dir / "f.conf"), ours) << text;
    }
    EXPECT_FALSE(written_by_setup(dir / "missing.conf"));
    fs::create_symlink(dir / "f.conf", dir / "link.conf");
    write_file(dir / "f.conf", "# Quenlo\n");
    EXPECT_FALSE(written_by_setup(dir / "link.conf")) << "a link put where the file goes is not ours";
}
