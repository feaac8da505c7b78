#pragma once
// Two daemons on this machine that can pair: the host's call reaches the guest's daemon through a
// tunnel stand-in that serves TLS for the test domain with a certificate of the test's own CA.

#include "tests/support/test_daemon.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace wyvel::e2e {

struct PairDaemons {
    TempFolder work;
    TempFolder host_home;
    std::uint16_t tls_port = 0;
    std::string hostname = "c0ffee42.pair.test";
    std::optional<TestDaemon> host;
    std::optional<TestDaemon> guest;
};

// Makes the certificates and the tunnel stand-in, then starts both daemons with the users' names
// and any more variables; what failed, or empty.
std::string start_pair_daemons(PairDaemons& d, const fs::path& source_dir,
                               std::map<std::string, std::optional<std::string>> host_env = {},
                               std::map<std::string, std::optional<std::string>> guest_env = {});

// The host header the host's daemon gave its tunnel.
std::string tunnel_host_header(const PairDaemons& d);

// The call record of one daemon's state, or null.
nlohmann::json pair_of(const TestDaemon& d);

// The host starts a call, the guest joins with its invite and is let in; what failed, or empty.
std::string pair_up(PairDaemons& d);

} // namespace wyvel::e2e
