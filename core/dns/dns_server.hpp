#pragma once
// The DNS server for the local domain: one task the daemon starts once and never waits for. It
// keeps itself alive: a taken port is cleared of a leftover of an earlier run, or published as a
// problem and checked again every retry interval or at once on the engine's retry signal.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::dns {

namespace asio = boost::asio;

struct DnsServerSettings {
    std::uint16_t port = 53;
    std::string tld = "test";
    std::filesystem::path data_dir;
    std::chrono::steady_clock::duration retry_interval = std::chrono::seconds(10);
};

// Listens on 127.0.0.1 only. Never returns while the daemon runs; cancelling its task stops it.
// Run it on a strand (spawn it).
asio::awaitable<void> run_dns_server(DnsServerSettings settings, std::shared_ptr<engine::Engine> engine);

} // namespace wyvel::dns
