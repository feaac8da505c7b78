#pragma once
// The calls subsystem's state in the engine: the collection, the secrets, the cookie jar and what
// sends leave behind (running, recent, captured values, sign-ins). Each table has its own lock,
// held only for one table operation.

#include "core/calls/sending/call_secrets.hpp"
#include "core/calls/calls_project.hpp"
#include "core/calls/calls_store.hpp"
#include "core/calls/sending/cookie_jar.hpp"
#include "core/calls/sending/oauth_sign_in.hpp"
#include "core/calls/sending/reach.hpp"
#include "core/calls/site_routes.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::calls {

inline constexpr std::size_t max_recent_sends = 500;

struct CallsState {
    CallsStore store;
    SecretsBox secrets;
    CookieJar cookies;
    Resolver resolver = system_resolver;

    std::atomic<std::uint64_t> next_send_id = 1;
    std::mutex running_lock;
    std::map<std::uint64_t, std::shared_ptr<StopSignal>> running;
    std::mutex recent_lock;
    std::map<std::string, std::deque<CallSend>> recent;  // oldest first
    std::mutex captured_lock;
    std::map<std::string, std::map<std::string, std::string>> captured;
    std::mutex signed_in_lock;
    std::map<std::string, SignedIn> signed_in;
    ProjectTable projects;
    OauthPending oauth;
    RouteCache routes;
};

std::shared_ptr<CallsState> make_state();
CallsState& calls_state(engine::Engine& engine);

// Reads the collection and the secrets file; the engine's start calls it once its store is open.
void load_calls_state(engine::Engine& engine);

// A renamed site keeps its calls, secrets, history and project folder under the new name; a
// removed one loses them. Both block (the secrets file).
void move_site_calls(engine::Engine& engine, const std::string& from, const std::string& to);
void drop_site_calls(engine::Engine& engine, const std::string& name);

} // namespace wyvel::calls
