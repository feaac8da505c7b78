#include "core/proxy/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/traffic/site_traffic.hpp"

namespace wyvel::proxy {
namespace {

// The listeners and the proxy's record are the daemon's (daemon/proxy_start.cpp): they need its
// bound ports. The traffic table the proxy's recorder counts into is made here.
void make(engine::Engine& engine) { engine.traffic = std::make_shared<traffic::TrafficTable>(); }

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "proxy",
        .make_state = make,
        .write_state = write_state,
    };
}

} // namespace wyvel::proxy

namespace wyvel::engine {

std::shared_ptr<proxy::ProxyState>& proxy_of(Engine& engine) { return engine.proxy; }
const std::shared_ptr<proxy::ProxyState>& proxy_of(const Engine& engine) { return engine.proxy; }
std::shared_ptr<traffic::TrafficTable>& traffic_of(Engine& engine) { return engine.traffic; }
const std::shared_ptr<traffic::TrafficTable>& traffic_of(const Engine& engine) { return engine.traffic; }

} // namespace wyvel::engine
