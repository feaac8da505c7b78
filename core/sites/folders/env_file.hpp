#pragma once
// A site's .env file as text: reading its variables and setting lines in it without disturbing
// the rest of the file.

#include "core/base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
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

// Every assignment of the text in file order, repeats included, by the same rules.
std::vector<std::pair<std::string, std::string>> parse_env_assignments(std::string_view text);

// The names `example_text` sets that `env_text` lacks, in the example's order, each once.
std::vector<std::string> missing_env_keys(std::string_view env_text, std::string_view example_text);

// Names and values in the order they are set.
using EnvValues = std::vector<std::pair<std::string, std::string>>;

// `text` with a "NAME=value" line for each pair, in order: the first line that, after leading "#"s
// and white space, begins with "NAME=" is replaced (so a commented-out one is switched on), else
// the line is appended. The value is written as given. Every line keeps its own ending (CR LF or
// LF); new lines take the ending of the last line that has one (LF when none has), and the result
// ends with one line ending.
std::string set_env_values(std::string_view text, const EnvValues& pairs);

// The mail catcher's settings for a Laravel site: SMTP on 127.0.0.1 at `smtp_port`, the site's
// name as the user the catcher files its mail under.
EnvValues mail_env_values(std::uint16_t smtp_port, std::string_view site);

// The value unchanged when it holds only ASCII letters, digits, "-", "." and "_", else in double
// quotes.
std::string env_quote_value(std::string_view value);

// The largest .env file Quenlo reads or rewrites.
inline constexpr std::size_t max_env_file_bytes = 1024 * 1024;

// `text` with the host of its first "APP_URL=" line (leading white space allowed, quotes skipped)
// changed from `old_host` (ASCII case ignored) to `new_host`, every other byte kept; none when
// that line is missing, has no "://" or names another host.
std::optional<std::string> replace_app_url_host(std::string_view text, std::string_view old_host,
                                                std::string_view new_host);

// Moves the site's .env from the old host to the new one (a renamed site). A .env that is a link
// out of the site, isn't UTF-8 or doesn't name the old host is left alone. Whether it was
// rewritten. Blocks.
bool rewrite_env_app_url(const std::filesystem::path& folder, std::string_view old_host, std::string_view new_host);

// Sets `pairs` in the .env of `folder` (a missing file counts as empty) through a temporary file
// and a rename: the file keeps its mode, and a new one is private. A .env that is a link is
// written where it leads only when that lies inside `folder`. A file that can't be read whole
// (not a regular file, over max_env_file_bytes, not UTF-8) is left as it is. The error's message
// is the sentence to show. Blocks.
Status update_env_file(const std::filesystem::path& folder, const EnvValues& pairs);

} // namespace wyvel::sites
