#pragma once
// What the sharing side shows of its screen: windows shown or hidden by hand for this call, the
// helper's window picker and the chosen source. Only the own helper hears of them.

#include "core/api/bodies/pair_bodies.hpp"
#include "core/engine/engine_error.hpp"
#include "core/pair/links/link_queue.hpp"

#include "core/base/runtime.hpp"

#include <cstdint>
#include <memory>
#include <vector>
#include <optional>
#include <set>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

inline constexpr std::size_t window_override_limit = 256;

struct WindowOverrides {
    std::set<std::uint64_t> shown;   // shown by hand though the settings hide their app
    std::set<std::uint64_t> hidden;  // hidden by hand
    std::set<std::uint64_t> hidden_by_settings;
    std::size_t size() const { return shown.size() + hidden.size(); }
};

// The helper's `windows` command for the overrides.
ToHelper window_overrides_command(const WindowOverrides& overrides);
// Empties the hand-made overrides and closes the picker, telling the helper of each.
void reset_window_overrides(WindowOverrides& overrides, bool& picking_window, const std::optional<LinkSender>& helper);

struct PairState;
// The helper's `window`, `pickingWindow` and `hiddenBySettings` reports: none for any other
// report, else whether the state changed.
std::optional<bool> apply_window_report(PairState& state, const FromHelper& report);

engine::EngineResult<void> pick_window(engine::Engine& engine, bool on);
engine::EngineResult<void> set_window_shown(engine::Engine& engine, std::uint64_t window, bool shown);
// Asks the own helper for what it can share and waits a little for its answer.
asio::awaitable<engine::EngineResult<std::vector<api::pair::Source>>> list_share_sources(std::shared_ptr<engine::Engine> engine);
// The helper's `sources` report; false when it lists too many to keep.
bool take_sources_report(engine::Engine& engine, std::vector<api::pair::Source> list);
engine::EngineResult<void> use_share_source(engine::Engine& engine, const std::optional<api::pair::Source>& source);

} // namespace wyvel::pair
