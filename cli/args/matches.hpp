#pragma once
// What the parser found for one command: values by argument id, and the chosen subcommand.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::cli::args {

struct Matches {
    // Values in command-line order. Numbers are held as their decimal text, flags as
    // "true"/"false", defaults as if typed.
    std::map<std::string, std::vector<std::string>, std::less<>> values;
    // Ids given on the command line (not filled from a default), in the order first seen.
    std::vector<std::string> given;
    std::string subcommand_name;
    std::unique_ptr<Matches> subcommand;

    bool contains(std::string_view id) const { return values.contains(id); }
    bool was_given(std::string_view id) const;
    // Moves the values of `id` out; none when there were none.
    std::optional<std::vector<std::string>> take(std::string_view id);
};

} // namespace wyvel::cli::args
