#pragma once
// What the elevated set-up writes and how its arguments are checked. The helper runs as root, so
// everything it is given is checked here first, and what it writes is built from checked values.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::app {

// 1 to 63 lowercase letters, digits and hyphens, starting with a letter, not ending with a hyphen.
bool valid_tld(std::string_view tld);
std::string invalid_tld_message(std::string_view tld);

// The systemd-resolved drop-in that sends ~tld to the daemon's DNS server.
std::string resolved_drop_in(std::string_view tld, std::uint16_t dns_port);
// The NetworkManager dnsmasq drop-in for systems without systemd-resolved.
std::string dnsmasq_drop_in(std::string_view tld, std::uint16_t dns_port);
// The NetworkManager settings snippet that turns its dnsmasq on, for a NetworkManager that runs
// with its default DNS handling.
std::string networkmanager_drop_in(std::string_view tld);

// How this system can be told to send a domain's names to another DNS server: systemd-resolved
// when it runs; else NetworkManager when it runs its own dnsmasq, or runs with its default DNS
// handling and dnsmasq is installed, so that set-up can turn its dnsmasq on; else nothing Quenlo
// can change.
enum class ResolverKind { resolved, dnsmasq, networkmanager, networkmanager_without_dnsmasq, none };
// Read from the run and configuration folders below `root`.
ResolverKind system_resolver(const std::filesystem::path& root);
// The `dns` value of a NetworkManager configuration's [main] section, when it sets one.
std::optional<std::string> networkmanager_dns(std::string_view conf_text);
// Why .{tld} names can't resolve on a system without either, and what the user can do.
std::string no_resolver_text(std::string_view tld, std::uint16_t dns_port);
// Whether the resolver of `kind` needs the port Quenlo's DNS server has: NetworkManager's dnsmasq
// listens on 127.0.0.1 port 53 itself, so it can't forward there.
bool resolver_needs_dns_port(ResolverKind kind, std::uint16_t dns_port);
// Why set-up can't give `kind` a rule for .{tld} on `dns_port`, and what the user can do; none when
// it can. NetworkManager's dnsmasq listens on 127.0.0.1 port 53 itself, so it can't forward there.
std::optional<std::string> no_rule_text(ResolverKind kind, std::string_view tld, std::uint16_t dns_port);
// Exit status of the helper when everything else was set up but .tld names don't resolve.
inline constexpr int no_resolver_status = 3;

// The name set-up looks up to judge its success: any name under the domain resolves to this
// computer once the rule works.
std::string probe_name(std::string_view tld);
// Why `name` doesn't resolve to this computer through the system's resolver (getaddrinfo), asked
// again until `limit`; none once it does. Blocks.
std::optional<std::string> loopback_resolution_failure(const std::string& name, std::chrono::milliseconds limit);
// What set-up says once .{tld} names resolve: the resolver that sends them to Quenlo.
std::string resolver_in_use_text(ResolverKind kind, std::string_view tld);
// What the user reads when `name` still doesn't resolve after the set-up.
std::string resolution_failure_text(ResolverKind kind, std::string_view tld, std::uint16_t dns_port,
                                    std::string_view name, std::string_view why);

// The last line of a program's output that isn't blank, or `fallback`.
std::string last_line(std::string_view output, std::string_view fallback);

// Where the files go, below the system root.
inline constexpr std::string_view resolved_drop_in_file = "etc/systemd/resolved.conf.d/quenlo.conf";
inline constexpr std::string_view dnsmasq_drop_in_file = "etc/NetworkManager/dnsmasq.d/quenlo.conf";
inline constexpr std::string_view networkmanager_drop_in_file = "etc/NetworkManager/conf.d/quenlo.conf";
// What NetworkManager runs as its dnsmasq (from dnsmasq-base).
inline constexpr std::string_view dnsmasq_program_file = "usr/sbin/dnsmasq";
inline constexpr std::string_view system_ca_file = "usr/local/share/ca-certificates/quenlo-local-ca.crt";

inline constexpr std::string_view ca_nickname = "Quenlo Local CA";

// The NSS databases of this user's browsers: ~/.pki/nssdb and every Firefox profile holding a
// cert9.db.
std::vector<std::filesystem::path> nss_databases(const std::filesystem::path& home);

// What set-up changes on the system, each undone on its own: a partial set-up is removed step by step.
struct SetupSteps {
    bool dns_rule = true;
    bool ca = true;
    bool ports = true;
    bool operator==(const SetupSteps&) const = default;
};

// "dns-rule,ca,ports" or any of them, each named once; none for any other text.
std::optional<SetupSteps> parse_setup_steps(std::string_view text);

struct SetupRequest {
    enum class Action { setup, remove } action = Action::setup;
    std::string tld;
    std::uint16_t dns_port = 0;
    std::filesystem::path ca;    // the daemon's wyvel-ca.pem
    std::filesystem::path root = "/";
    SetupSteps steps;  // what remove undoes
};

// Reads the helper's arguments: `setup --tld T --dns-port P --ca FILE [--root DIR]` or
// `remove [--steps dns-rule,ca,ports] [--root DIR]` (remove without --steps undoes every step). `--root` is for tests and packaging and is refused unless
// `root_allowed`. The error is a sentence.
std::optional<SetupRequest> parse_setup_arguments(const std::vector<std::string>& args, bool root_allowed,
                                                  std::string& error);

// The helper's arguments for a request, in the order parse_setup_arguments reads them.
std::vector<std::string> setup_arguments(const SetupRequest& request);

} // namespace wyvel::app
