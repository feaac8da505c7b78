#pragma once
// What a terminal keeps of its shell's output, and what it looks for in it on the way: a bell or
// a desktop-notification sequence asking for the user's attention.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::terminals {

inline constexpr std::size_t output_cap = 1024 * 1024;

// Plain attributes, main screen, visible caret, no mouse reporting, no bracketed paste: a replay
// that ends here leaves the emulator in a usable state.
inline constexpr std::string_view reset_prefix =
    "\x1b[0m\x1b[?1049l\x1b[?25h\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?2004l";
// Written between one shell's output and the next one's.
inline constexpr std::string_view restart_banner =
    "\x1b[0m\x1b[?1049l\x1b[?25h\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?2004l\r\n\x1b[2m-- New shell --\x1b[0m\r\n";

// Appends and keeps at most `cap` bytes; a trim moves its cut to just after a line feed found
// within the next few bytes, so the kept output starts at a line.
void append_capped(std::string& buffer, std::string_view bytes, std::size_t cap = output_cap);

// None; attention without text (an empty string); or attention with a text.
using Attention = std::optional<std::string>;

// Carries an unfinished escape sequence from one chunk to the next.
struct OscScanner {
    enum class State { ground, escape, osc, osc_escape, ignored_string, ignored_escape };
    static constexpr std::size_t max_osc = 4096;
    std::string buffer;
    bool overflow = false;
    State state = State::ground;
};

// What one chunk of raw output asks for: a notification text wins over a bell.
Attention scan_output(OscScanner& scanner, std::string_view chunk);
// Reads the finished operating-system command in the buffer (OSC 9 and OSC 777 notify) and
// empties it.
Attention parse_notification(OscScanner& scanner);

// The number after "t-" (a leading "+" allowed); 0 for any other id.
std::uint64_t terminal_order(std::string_view id);

} // namespace wyvel::terminals
