#pragma once
// The DNS server's state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/dns/subsystem.cpp.

#include <memory>

namespace wyvel::dns {
struct DnsState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<dns::DnsState>& dns_of(Engine& engine);
const std::shared_ptr<dns::DnsState>& dns_of(const Engine& engine);

} // namespace wyvel::engine
