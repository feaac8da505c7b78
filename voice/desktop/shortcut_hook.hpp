#pragma once
// Watching the whole X display's keyboard for the dictation shortcut, on a thread of its own.

#include "voice/desktop/gesture_machine.hpp"
#include "voice/desktop/key_names.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace wyvel::voice {

using ShortcutSink = std::function<void(ShortcutEvent)>;

// Blocks up to 5 s while the watcher starts; the failure is the sentence users read.
std::expected<void, std::string> set_shortcut(ShortcutKey key, const std::optional<CustomKeys>& custom,
                                              ShortcutSink sink);
bool hook_is_running();

} // namespace wyvel::voice
