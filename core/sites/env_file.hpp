#pragma once
// A site's .env file as text: reading its variables and setting lines in it without disturbing
// the rest of the file.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::sites {

// Name to value, each name once, ordered by name in byte order.
using EnvMap = std::map<std::string, std::string>;

// The variables of .env text. Blank lines, "#" comments and lines without "=" are skipped; an
// "export " prefix is accepted; a quoted value runs to the next quote of its kind (no escapes);
// an unquoted one ends before " #". The first assignment of a name wins. Never fails.
EnvMap parse_env_text(std::string_view text);

// `text` with a "NAME=value" line for each pair, in order: the first line that, after leading "#"s
// and white space, begins with "NAME=" is replaced (so a commented-out one is switched on), else
// the line is appended. Carriage returns stay in their lines; the result ends with one line feed.
std::string set_env_lines(std::string_view text,
                          const std::vector<std::pair<std::string, std::string>>& pairs);

// The value unchanged when it holds only ASCII letters, digits, "-", "." and "_", else in double
// quotes.
std::string env_quote_value(std::string_view value);

} // namespace wyvel::sites
