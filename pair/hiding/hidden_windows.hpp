#pragma once
// The call's side of hiding windows: the settings the daemon sends, the list of windows they hide
// that the daemon shows the host, and the host's pick of one more window to hide.

#include "pair/call.hpp"

namespace wyvel::pair_helper {

void set_hidden_apps(Call& call, const to_helper::Hidden& hidden);
void set_window_overrides(Call& call, const to_helper::Windows& windows);
// On every tick and after each change: reports `hiddenBySettings` when the hidden windows change.
void refresh_hidden_windows(Call& call);
void pick_window(Call& call, bool on);
void window_picked(Call& call, std::uint64_t id, std::uint8_t outcome);

} // namespace wyvel::pair_helper
