#include "core/dns/subsystem.hpp"

#include "core/config/config.hpp"
#include "core/dns/dns_of.hpp"
#include "core/dns/dns_move.hpp"
#include "core/dns/dns_status.hpp"
#include "core/dns/routes.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/settings_reads.hpp"

namespace wyvel::dns {
namespace {

void make(engine::Engine& engine) { engine.dns = dns::make_state(); }

// The port is the one the daemon published with the proxy's.
asio::awaitable<Status> start(engine::SubsystemStart& start) {
    auto& engine = *start.engine;
    spawn_dns_server(start.engine, start.io, engine::listening_snapshot(engine).dns);
    start.keep("DNS server", engine.dns->tasks);
    co_return Status{};
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "dns",
        .make_state = make,
        .add_routes = add_routes,
        .write_state = write_state,
        .start = start,
    };
}

} // namespace wyvel::dns

namespace wyvel::engine {

std::shared_ptr<dns::DnsState>& dns_of(Engine& engine) { return engine.dns; }
const std::shared_ptr<dns::DnsState>& dns_of(const Engine& engine) { return engine.dns; }

} // namespace wyvel::engine
