#pragma once
// Pair invites wrapped in the app's own scheme ("wyvel://pair/join?invite=..."), as browsers and
// chat programs hand them over through the desktop.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::app {

// The invite's canonical text ("https://{host}/#{32 lower-case hex digits}"), or nothing when the
// link isn't a good invite link.
std::optional<std::string> parse_invite_deep_link(std::string_view link);

// The arguments of a launch that are links of the scheme (exact, case-sensitive prefix).
std::vector<std::string> scheme_links(const std::vector<std::string>& args);

// The link a second launch opens, as the system's URL reader writes it out (the scheme in lower
// case): only when the launch holds exactly one argument and it is a URL of the scheme.
std::optional<std::string> opened_link(const std::vector<std::string>& args);

} // namespace wyvel::app
