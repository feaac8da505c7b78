#pragma once
// The names custom shortcuts use for keys, and the X key symbols they stand for.

#include "core/api/records/voice_messages.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace wyvel::voice {

// The shortcut's settings and the speakers, by the names the helper's code uses.
using config::CustomKeys;
using config::Modifier;
using config::Shortcut;
using config::ShortcutKey;
using config::ShortcutMode;
using api::voice::Speaker;

bool is_key_name(std::string_view name);
// The modifier kind of the eight modifier keys; nothing for any other name.
std::optional<Modifier> modifier_of(std::string_view name);
std::optional<unsigned long> keysym_of(std::string_view name);
// "Unidentified" for a symbol no name stands for.
std::string key_name_for_keysym(unsigned long keysym);

} // namespace wyvel::voice
