#pragma once
// Titles people and agents give notes and tasks. A NUL byte would be kept in the store and cut the
// title short wherever it is shown, so every title is checked here before it is kept.

#include <optional>
#include <string>
#include <string_view>

namespace wyvel {

// The sentence refusing `title` as the title of a `thing` ("note", "task"); none when it may be kept.
std::optional<std::string> title_refusal(std::string_view title, std::string_view thing);

} // namespace wyvel
