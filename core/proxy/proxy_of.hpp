#pragma once
// The site proxy's record and the traffic table it counts into, for code that shouldn't rebuild
// whenever the engine's record changes. Defined in core/proxy/subsystem.cpp.

#include <memory>

namespace wyvel::proxy {
struct ProxyState;
}
namespace wyvel::traffic {
struct TrafficTable;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<proxy::ProxyState>& proxy_of(Engine& engine);
const std::shared_ptr<proxy::ProxyState>& proxy_of(const Engine& engine);
std::shared_ptr<traffic::TrafficTable>& traffic_of(Engine& engine);
const std::shared_ptr<traffic::TrafficTable>& traffic_of(const Engine& engine);

} // namespace wyvel::engine
