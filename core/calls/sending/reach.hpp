#pragma once
// Where each request of a send goes: to one of the daemon's own sites through the proxy's pipeline
// in-process (no socket, no TLS), or out over the network. Sends by AI tools are held to the
// site, its share address and, when the site allows, public hosts; never to addresses on this
// computer or the local network, checked on the normalised host and then pinned, so a name that
// resolves differently later still connects only where it was checked.

#include "core/base/result.hpp"
#include "core/base/notify.hpp"
#include "core/base/runtime.hpp"
#include "core/base/text/url.hpp"
#include "core/calls/call_records.hpp"
#include "core/calls/sending/outgoing.hpp"
#include "core/sites/site.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::calls {

inline constexpr std::chrono::seconds hop_limit{120};
inline constexpr std::chrono::seconds connect_limit{15};

struct StopSignal {
    std::atomic<bool> tripped = false;
    Notify notify;
    void trip() {
        tripped = true;
        notify.notify_one();
    }
};

enum class ReachPolicy : std::uint8_t { site_only = 0, other_hosts = 1, unchecked = 2 };

// The addresses a host name resolves to; injectable so tests never reach outside resolvers.
using Resolver = std::function<Result<std::vector<asio::ip::address>>(const std::string& host)>;
Result<std::vector<asio::ip::address>> system_resolver(const std::string& host);

struct ReachContext {
    sites::Site site;
    std::optional<std::string> share_host;
    std::weak_ptr<engine::Engine> engine;
    std::shared_ptr<StopSignal> stop;
    ReachPolicy policy = ReachPolicy::unchecked;
    Resolver resolver = system_resolver;
    std::uint64_t keep_body_bytes = shown_body_bytes;  // of each answer's body
    std::chrono::seconds hop_time = hop_limit;          // from handing a hop over until its answer
};

struct HopRequest {
    std::string method;
    Url url;
    HeaderPairs headers;
    std::string body;
    std::uint64_t keep_body_bytes = shown_body_bytes;
};

struct ReachAnswer {
    std::uint16_t status = 0;
    HeaderPairs headers;  // names in lower case
    std::string body;     // as much as the request keeps, 1 MiB unless asked
    std::uint64_t size = 0;
    double elapsed_ms = 0;
    double server_ms = 0;
    std::optional<std::uint64_t> request_id;
    SentVia via = SentVia::site;
};

bool is_local_address(const asio::ip::address& address);

// One request over the network, connecting only to `pins` when any are given (blocking).
Result<ReachAnswer> send_outside(HopRequest request, std::vector<asio::ip::address> pins,
                                 std::shared_ptr<StopSignal> stop);

// The policy's refusal, as the sentence the user sees; the pinned addresses when it allows an
// outside host. Runs the resolver (blocking).
struct Allowed {
    std::vector<asio::ip::address> pins;  // empty: no pinning
};
Result<Allowed> check_reach(const ReachContext& context, const Url& url, std::string_view tld,
                            const std::vector<sites::Site>& sites);

asio::awaitable<Result<ReachAnswer>> reach(ReachContext context, HopRequest request);

} // namespace wyvel::calls
