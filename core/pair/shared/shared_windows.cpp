#include "core/pair/shared/shared_windows.hpp"

#include "core/base/log.hpp"
#include "core/engine/operations.hpp"
#include "core/pair/pair_of.hpp"
#include "core/pair/pair_state.hpp"

#include <fmt/format.h>

namespace wyvel::pair {

namespace {

using engine::EngineError;
using engine::EngineResult;

std::unexpected<EngineError> refuse(std::string_view text) {
    return std::unexpected(EngineError::invalid(std::string(text)));
}

// The side of the call this machine shares from.
struct OwnShare {
    WindowOverrides* overrides = nullptr;
    bool* picking_window = nullptr;
    const std::optional<LinkSender>* helper = nullptr;
    bool has_turn = false;
    bool capturing = false;
};

std::optional<OwnShare> own_share(PairState& state) {
    if (state.hosted) {
        auto& call = *state.hosted;
        const bool turn = !call.sharer;
        return OwnShare{&call.windows, &call.picking_window, &call.helper, turn, turn && call.sharing};
    }
    if (state.joined) {
        auto& call = *state.joined;
        const bool turn = call.sharer && call.you && call.sharer == call.you;
        return OwnShare{&call.windows, &call.picking_window, &call.helper, turn, turn && call.sharing};
    }
    return std::nullopt;
}

// A window's override, when it differs from what the settings make of it; false when the
// overrides are full and it wasn't one already.
bool set_window_override(WindowOverrides& overrides, std::uint64_t window, bool shown) {
    const bool default_shown = !overrides.hidden_by_settings.contains(window);
    const bool known = overrides.shown.erase(window) + overrides.hidden.erase(window) > 0;
    if (shown == default_shown) return true;
    if (!known && overrides.size() >= window_override_limit) return false;
    (shown ? overrides.shown : overrides.hidden).insert(window);
    return true;
}

constexpr std::string_view not_capturing = "You aren't sharing your screen right now. Share it first, then hide a window.";
constexpr std::string_view starting = "Rova is still starting. Try again in a moment.";

} // namespace

ToHelper window_overrides_command(const WindowOverrides& overrides) {
    return to_helper::Windows{{overrides.shown.begin(), overrides.shown.end()}, {overrides.hidden.begin(), overrides.hidden.end()}};
}

void reset_window_overrides(WindowOverrides& overrides, bool& picking_window, const std::optional<LinkSender>& helper) {
    if (overrides.size() != 0) {
        overrides.shown.clear();
        overrides.hidden.clear();
        if (helper) (*helper)->send_command(window_overrides_command(overrides));
    }
    const bool was = picking_window;
    picking_window = false;
    if (was && helper) (*helper)->send_command(to_helper::PickWindow{false});
}

std::optional<bool> apply_window_report(PairState& state, const FromHelper& report) {
    const auto* window = std::get_if<from_helper::Window>(&report);
    const auto* picking = std::get_if<from_helper::PickingWindow>(&report);
    const auto* hidden = std::get_if<from_helper::HiddenBySettings>(&report);
    if (!window && !picking && !hidden) return std::nullopt;
    auto share = own_share(state);
    if (!share) return false;
    if (hidden) {
        share->overrides->hidden_by_settings = {hidden->windows.begin(), hidden->windows.end()};
        return false;
    }
    if (picking) {
        *share->picking_window = picking->on && share->has_turn;
        return true;
    }
    if (!share->has_turn) return false;
    if (window->by_settings) share->overrides->hidden_by_settings.insert(window->id);
    set_window_override(*share->overrides, window->id, window->shown);
    if (*share->helper) (**share->helper)->send_command(window_overrides_command(*share->overrides));
    return true;
}

EngineResult<void> pick_window(engine::Engine& engine, bool on) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto share = own_share(*pair_of(engine));
        if (!share) return std::unexpected(no_call_error());
        if (on) {
            if (!share->capturing) return refuse(not_capturing);
            if (!*share->helper) return refuse(starting);
        }
        *share->picking_window = on;
        if (*share->helper) (**share->helper)->send_command(to_helper::PickWindow{on});
    }
    engine::emit_state_changed(engine);
    return {};
}

EngineResult<void> set_window_shown(engine::Engine& engine, std::uint64_t window, bool shown) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto share = own_share(*pair_of(engine));
        if (!share) return std::unexpected(no_call_error());
        if (!share->capturing) return refuse(not_capturing);
        if (!*share->helper) return refuse(starting);
        auto& overrides = *share->overrides;
        if (!set_window_override(overrides, window, shown))
            return refuse(fmt::format("One call shows or hides up to {} windows. To hide an app's windows in every call, "
                                      "add it in Settings › Rova.",
                                      window_override_limit));
        (**share->helper)->send_command(window_overrides_command(overrides));
    }
    log::info("wyvel_core::engine::pair", "pair window shown or hidden for the call", {{"shown", shown ? "true" : "false"}});
    engine::emit_state_changed(engine);
    return {};
}

asio::awaitable<EngineResult<std::vector<api::pair::Source>>> list_share_sources(std::shared_ptr<engine::Engine> engine) {
    std::uint64_t round = 0;
    {
        std::lock_guard hold(pair_of(*engine)->lock);
        auto share = own_share(*pair_of(*engine));
        if (!share) co_return std::unexpected(no_call_error());
        if (!share->has_turn) co_return refuse("You aren't sharing your screen right now.");
        if (!*share->helper) co_return refuse(starting);
        round = pair_of(*engine)->sources_round;
        (**share->helper)->send_command(to_helper::ListSources{});
    }
    // Short looks rather than a wake-up: a list that lands between two looks is still seen.
    for (int look = 0; look < 50; ++look) {
        co_await sleep_for(std::chrono::milliseconds(100));
        std::lock_guard hold(pair_of(*engine)->lock);
        if (pair_of(*engine)->sources_round != round) co_return pair_of(*engine)->sources;
    }
    co_return refuse("Rova didn't list your screens and windows. Try again in a moment.");
}

bool take_sources_report(engine::Engine& engine, std::vector<api::pair::Source> list) {
    constexpr std::size_t most = 1024;
    if (list.size() > most) return false;
    std::lock_guard hold(pair_of(engine)->lock);
    pair_of(engine)->sources = std::move(list);
    ++pair_of(engine)->sources_round;
    return true;
}

EngineResult<void> use_share_source(engine::Engine& engine, const std::optional<api::pair::Source>& source) {
    if (source && source->hidden) return refuse("That app is hidden in Settings › Rova, so it can't be shared.");
    std::lock_guard hold(pair_of(engine)->lock);
    auto share = own_share(*pair_of(engine));
    if (!share) return std::unexpected(no_call_error());
    if (!share->has_turn) return refuse("You aren't sharing your screen right now.");
    if (!*share->helper) return refuse(starting);
    (**share->helper)->send_command(to_helper::UseSource{source});
    return {};
}

} // namespace wyvel::pair
