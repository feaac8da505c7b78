#pragma once
// Readings of what one-off commands print, and the GitHub command line's closed environment.

#include "core/platform/child_process.hpp"

#include <optional>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace wyvel::running {

// One short fragment explaining a failed command from its output, or "it printed nothing".
std::string command_output_summary(std::string_view text);

// The last line of the output that holds more than white space, trimmed (invalid UTF-8 replaced);
// none when there is no such line.
std::optional<std::string> last_output_line(std::string_view bytes);

// The first line of the last error box a console program such as Composer printed: its own
// message, where the last line is only the command's usage; none when it drew no box.
std::optional<std::string> console_error_line(std::string_view bytes);

// The last `count` lines joined with "\n": lines end at line feeds, a carriage return before one is
// dropped, empty lines count, and text after the last line feed is a line of its own.
std::string last_lines(std::string_view text, std::size_t count);

// The text without terminal control sequences (colours, cursor moves, window titles) and without
// stray escape characters; everything else stays as it is.
std::string strip_terminal_escapes(std::string_view text);

// Trimmed, ASCII lower case, without "ext-"; the spellings of Zend OPcache become "opcache".
std::string php_extension_name(std::string_view name);

// The module names `php -m` lists under "[PHP Modules]" and "[Zend Modules]", normalised.
std::set<std::string> php_module_list(std::string_view text);

// A `gh` command with a closed environment: PATH as given, a fixed list of the daemon's own
// variables, and settings that keep `gh` from prompting, paging or colouring.
platform::SpawnRequest gh_command(std::string program, std::string folder, std::string path_value);

// An owner, repository or branch name that may go into a `gh` command. A leading "-" is refused:
// the name would be read as an option.
bool is_safe_name(std::string_view name);

enum class GhErrorKind { signed_out, not_found, offline, failed };
struct GhError {
    GhErrorKind kind = GhErrorKind::failed;
    std::string message; // failed only
};
GhError command_exit_summary(std::string_view error_text);

} // namespace wyvel::running
