#pragma once
// The keys a custom dictation shortcut may name, by their UI Events code, and the rule that says
// which shortcuts can start dictation.

#include "core/config/ai_settings.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace wyvel::models {

enum class KeyClass { control, alt, shift, meta, typing, function, not_allowed };

// The class of a key by its exact name; none for a name Quenlo doesn't know.
std::optional<KeyClass> shortcut_key_class(std::string_view name);

// Modifiers in their order (control, alt, shift, meta), each once.
config::CustomKeys normalize_custom_keys(config::CustomKeys keys);

// None when the shortcut can start dictation, else the sentence to show.
std::optional<std::string> check_custom_keys(const config::CustomKeys& keys);

} // namespace wyvel::models
