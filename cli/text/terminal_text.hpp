#pragma once
// Making outside text safe to show on a terminal, and the small terminal questions commands share.

#include "cli/command_context.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace wyvel::cli {

// Control characters (U+0000-U+001F, U+007F-U+009F, tab and line ends included, so the result is
// one line) and hidden characters become "\u{hex}": lower-case hex, no leading zeros.
std::string reveal_hidden_chars(std::string_view text);

// The same characters as "\u{HEX}": upper-case hex, at least four digits. Both write ill-formed
// bytes as U+FFFD.
std::string escape_control_chars(std::string_view text);

// For a text of many lines shown on a terminal: control characters other than line feeds and tabs
// become "\u{HEX}" as escape_control_chars writes them, so the text keeps its lines but can't move
// the cursor, change colours or retitle the terminal. Ill-formed bytes become U+FFFD.
std::string escape_terminal_controls(std::string_view text);

// One line of Git's output: its tabs kept for the columns, the carriage returns of its progress
// output dropped, every other control or hidden character written out.
std::string escape_output_line(std::string_view line);

// The daemon's sentences send app users to a screen; at a terminal the `wyvel` command that does
// the same is named instead.
std::string terminal_wording(std::string text);

// Whether standard input is a terminal; where standard output goes doesn't matter.
bool stdin_is_terminal();

// Yes exactly for "y" or "yes" after trimming white space, in any ASCII letter case.
bool is_yes_answer(std::string_view answer);

// Only ASCII letters lowered: what users type as keywords, compared without a locale.
std::string ascii_lower(std::string_view text);

// Asks with `ask`, then reads one line of the console's input as a yes or no; the end of input is
// no, a failed read an error.
asio::awaitable<client::ClientResult<bool>> read_yes_no(Console console, std::function<void()> ask);

// The sentence a command ends with when its answer can't be read from standard input.
std::string stdin_read_error(std::string_view cause);

// "~/" followed by more stands for the home folder; every other text is the path as typed.
std::filesystem::path expand_home(const std::string& text);

} // namespace wyvel::cli
