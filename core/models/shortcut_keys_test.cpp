#include "core/models/shortcut_keys.hpp"

#include <gtest/gtest.h>

namespace wyvel::models {
namespace {

using config::Modifier;

TEST(ShortcutKeys, OnlyShortcutsThatDontTypeOrStopDictation) {
    const struct {
        std::optional<std::string> key;
        std::vector<Modifier> modifiers;
        std::optional<std::string> refusal;
    } cases[] = {
        {std::nullopt, {Modifier::control, Modifier::control}, "Record a key, or two modifiers together."},
        {std::nullopt, {Modifier::meta, Modifier::control}, std::nullopt},
        {"KeyA", {}, "Alone or with Shift, that key types. Add Control, Option (Alt) or Command (Win)."},
        {"ArrowUp", {Modifier::shift}, "Alone or with Shift, that key types. Add Control, Option (Alt) or Command (Win)."},
        {"KeyA", {Modifier::shift, Modifier::alt}, std::nullopt},
        {"F13", {}, std::nullopt},
        {"Insert", {Modifier::shift}, std::nullopt},
        {"ShiftLeft", {}, std::nullopt},
        {"ShiftLeft", {Modifier::control}, "Record one modifier alone, or modifiers with a key."},
        {"Escape", {Modifier::control, Modifier::alt}, "Escape stops dictation, so it can't start it. Record another key."},
        {"CapsLock", {}, "Caps Lock stays on when you press it. Record another key."},
        {"Fn", {}, "To use fn, choose Double-tap fn."},
        {"keya", {Modifier::control}, "Quenlo doesn't know the key keya. Record another."},
        {"", {Modifier::control}, "Quenlo doesn't know the key . Record another."},
        {"F25", {}, "Quenlo doesn't know the key F25. Record another."},
    };
    for (const auto& c : cases) EXPECT_EQ(check_custom_keys({c.modifiers, c.key}), c.refusal) << c.key.value_or("-");
    EXPECT_EQ(normalize_custom_keys({{Modifier::meta, Modifier::control, Modifier::meta}, std::nullopt}).modifiers,
              (std::vector<Modifier>{Modifier::control, Modifier::meta}));
}

} // namespace
} // namespace wyvel::models
