#include "core/pair/camera_and_mic.hpp"

#include "core/engine/operations.hpp"
#include "core/pair/links/hub.hpp"
#include "core/pair/pair_of.hpp"
#include "core/pair/pair_state.hpp"

namespace wyvel::pair {

engine::EngineResult<void> set_camera(engine::Engine& engine, bool on) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& state = *pair_of(engine);
        std::optional<LinkSender>* helper = nullptr;
        if (state.hosted) {
            auto& call = *state.hosted;
            send_to_peers(call, signal::Camera{0, on});
            if (on) call.asks.forget(0, AskFor::camera);
            call.camera = on;
            helper = &call.helper;
        } else if (state.joined) {
            auto& call = *state.joined;
            if (call.you && call.uplink) (*call.uplink)->send(signal::Camera{*call.you, on});
            if (on && call.you) call.asks.forget(*call.you, AskFor::camera);
            call.camera = on;
            helper = &call.helper;
        } else {
            return std::unexpected(no_call_error());
        }
        if (*helper) (**helper)->send_command(to_helper::Camera{on});
    }
    engine::emit_state_changed(engine);
    return {};
}

engine::EngineResult<void> set_muted(engine::Engine& engine, bool muted) {
    std::optional<LinkSender> helper;
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& state = *pair_of(engine);
        if (!muted) state.talking_muted = false;
        if (state.hosted) {
            auto& call = *state.hosted;
            call.muted_host = muted;
            if (!muted) call.asks.forget(0, AskFor::mic);
            send_to_peers(call, signal::Muted{0, muted});
            helper = call.helper;
        } else if (state.joined) {
            auto& call = *state.joined;
            call.muted = muted;
            if (!muted && call.you) call.asks.forget(*call.you, AskFor::mic);
            if (call.you && call.uplink) (*call.uplink)->send(signal::Muted{*call.you, muted});
            helper = call.helper;
        } else {
            return std::unexpected(no_call_error());
        }
    }
    if (helper) (*helper)->send_command(to_helper::Mute{muted});
    engine::emit_state_changed(engine);
    return {};
}

void clear_muted_hint(engine::Engine& engine) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        pair_of(engine)->talking_muted = false;
    }
    engine::emit_state_changed(engine);
}

void camera_stopped(PairState& state, bool host) {
    if (host && state.hosted) {
        state.hosted->camera = false;
        send_to_peers(*state.hosted, signal::Camera{0, false});
    } else if (!host && state.joined) {
        auto& call = *state.joined;
        call.camera = false;
        if (call.you && call.uplink) (*call.uplink)->send(signal::Camera{*call.you, false});
    }
}

} // namespace wyvel::pair
