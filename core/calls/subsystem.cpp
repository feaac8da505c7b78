#include "core/calls/subsystem.hpp"

#include "core/calls/calls_of.hpp"
#include "core/calls/calls_routes.hpp"
#include "core/calls/calls_state.hpp"
#include "core/calls/sending/oauth_sign_in.hpp"
#include "core/engine/engine.hpp"
#include "core/proxy/proxy_state.hpp"

namespace wyvel::calls {
namespace {

void make(engine::Engine& engine) {
    engine.calls = calls::make_state();
    // Moving saved calls writes their secrets file, so it runs off the event loop as every follower.
    engine.site_name_followers.push_back([&engine](const std::string& from, const std::optional<std::string>& to) {
        if (to) move_site_calls(engine, from, *to);
    });
    engine.site_forgotten = [&engine](const std::string& name) { drop_site_calls(engine, name); };
}

void load(const std::shared_ptr<engine::Engine>& engine) { load_calls_state(*engine); }

// Sign-ins return through the proxy.
asio::awaitable<Status> start(engine::SubsystemStart& start) {
    if (start.engine->proxy) start.engine->proxy->oauth_sign_in.set(oauth_return_hook(start.engine));
    co_return Status{};
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "calls",
        .after = {"proxy"},
        .make_state = make,
        .load = load,
        .add_routes = add_routes,
        .start = start,
    };
}

} // namespace wyvel::calls

namespace wyvel::engine {

std::shared_ptr<calls::CallsState>& calls_of(Engine& engine) { return engine.calls; }
const std::shared_ptr<calls::CallsState>& calls_of(const Engine& engine) { return engine.calls; }

} // namespace wyvel::engine
