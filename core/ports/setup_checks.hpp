#pragma once
// Read-only checks of what the one-time set-up provides: the name-resolution rule that sends the
// local domain to the daemon's DNS server (a systemd-resolved drop-in, or a rule for
// NetworkManager's dnsmasq), and who holds each port set-up needs. Nothing here changes the system.

#include "core/api/state.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::ports {

// Where the set-up writes the rule, for each resolver.
inline constexpr std::string_view resolved_drop_in_path = "/etc/systemd/resolved.conf.d/quenlo.conf";
inline constexpr std::string_view dnsmasq_rule_path = "/etc/NetworkManager/dnsmasq.d/quenlo.conf";

// Whether a resolved.conf drop-in's text is the set-up's rule for `tld`: in its [Resolve] section
// `DNS=` lists 127.0.0.1 with the daemon's DNS port ("127.0.0.1:5353"; plain "127.0.0.1" for
// port 53) and `Domains=` lists "~{tld}" (case ignored), and a comment line reads exactly
// "Quenlo". Pure.
bool resolved_rule_in(std::string_view text, std::string_view tld, std::uint16_t dns_port);

// Whether a dnsmasq configuration's text is the set-up's rule for `tld`: a line
// "server=/{tld}/127.0.0.1#{port}" (no "#port" for port 53; case ignored in the domain) and a
// comment line that reads exactly "Quenlo". Pure.
bool dnsmasq_rule_in(std::string_view text, std::string_view tld, std::uint16_t dns_port);

// The rule read from `path` (at most 64 KiB); a missing or unreadable file is no rule. Blocks.
bool dns_policy_query(std::string_view tld, std::uint16_t dns_port,
                      const std::filesystem::path& path = std::filesystem::path(resolved_drop_in_path));

// Whose rule is in place below `root`: systemd-resolved's drop-in first, then NetworkManager's
// dnsmasq rule. Blocks.
api::DnsVia dns_rule_via(std::string_view tld, std::uint16_t dns_port, const std::filesystem::path& root = "/");

// Remembers a found rule per (tld, port) for 10 seconds; none found is never kept. The query runs
// without the lock held.
class RuleCache {
public:
    using Clock = std::chrono::steady_clock;
    api::DnsVia check(std::string_view tld, std::uint16_t dns_port, Clock::time_point now,
                      const std::function<api::DnsVia()>& query);

private:
    std::mutex lock_;
    std::optional<std::string> tld_;
    std::uint16_t port_ = 0;
    api::DnsVia via_ = api::DnsVia::none;
    Clock::time_point at_{};
};

// dns_rule_via through the process's cache; for the state's `setupNeeded`.
api::DnsVia dns_rule_in_place(std::string_view tld, std::uint16_t dns_port);

// Whether set-up gave `program` its permission to bind ports below 1024 (a file capability on the
// executable, which Remove takes back). Blocks briefly.
bool bind_capability_set(const std::filesystem::path& program = "/proc/self/exe");

// One row of GET /v1/setup/ports.
struct PortCheck {
    std::string what;                   // "127.0.0.1:{port}"
    std::string note;
    std::optional<std::string> holder;  // "{name} (pid {pid})" of another process; left out otherwise
    bool ours = false;                  // the daemon itself holds it

    bool operator==(const PortCheck&) const = default;
};
BOOST_DESCRIBE_STRUCT(PortCheck, (), (what, note, holder, ours))

// The HTTP and HTTPS ports on TCP (80 and 443 unless the daemon was given others), then the DNS
// port on UDP. Blocks (reads /proc).
std::vector<PortCheck> setup_port_checks(std::uint16_t dns_port, std::uint16_t http_port = 80, std::uint16_t https_port = 443);

} // namespace wyvel::ports

template <>
struct wyvel::codec::Options<wyvel::ports::PortCheck> {
    static constexpr FieldOption fields[] = {{.member = "holder", .omit_default = true}};
};
