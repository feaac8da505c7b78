#pragma once
// Which key chords a controlling guest may send: a Mac guest's chords in this desktop's terms, and
// the shortcuts that stay on the host's own keyboard.

#include "pair/peers/peer_records.hpp"

#include <optional>

namespace wyvel::pair_helper {

// What a key carries, when it is of that kind.
std::optional<char32_t> key_char(const Key& key);
std::optional<Nav> key_nav(const Key& key);
std::optional<unsigned> key_function(const Key& key);

Key char_key(char32_t c);
Key nav_key(Nav nav);
Key function_key(unsigned n);
Key plain_key(KeyKind kind);

// A chord as this desktop's keyboard would press it.
Chord translate_chord(const Chord& chord, Platform from);

// The session, lock, task-switching and terminal shortcuts of a desktop.
bool blocked_shortcut(const Chord& chord);

} // namespace wyvel::pair_helper
