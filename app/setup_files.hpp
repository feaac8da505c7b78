#pragma once
// What the elevated set-up writes and how its arguments are checked. The helper runs as root, so
// everything it is given is checked here first, and what it writes is built from checked values.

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

// Where the files go, below the system root.
inline constexpr std::string_view resolved_drop_in_file = "etc/systemd/resolved.conf.d/quenlo.conf";
inline constexpr std::string_view dnsmasq_drop_in_file = "etc/NetworkManager/dnsmasq.d/quenlo.conf";
inline constexpr std::string_view system_ca_file = "usr/local/share/ca-certificates/quenlo-local-ca.crt";

struct SetupRequest {
    enum class Action { setup, remove } action = Action::setup;
    std::string tld;
    std::uint16_t dns_port = 0;
    std::filesystem::path ca;    // the daemon's wyvel-ca.pem
    std::filesystem::path root = "/";
};

// Reads the helper's arguments: `setup --tld T --dns-port P --ca FILE [--root DIR]` or
// `remove [--root DIR]`. `--root` is for tests and packaging and is refused unless
// `root_allowed`. The error is a sentence.
std::optional<SetupRequest> parse_setup_arguments(const std::vector<std::string>& args, bool root_allowed,
                                                  std::string& error);

// The helper's arguments for a request, in the order parse_setup_arguments reads them.
std::vector<std::string> setup_arguments(const SetupRequest& request);

} // namespace wyvel::app
