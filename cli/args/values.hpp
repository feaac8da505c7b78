#pragma once
// Reading typed values from command-line words, with the reasons the parser reports.

#include "cli/args/command.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace wyvel::cli::args {

// Decimal, an optional leading '+', no other sign: "cannot parse integer from empty string",
// "invalid digit found in string" or "number too large to fit in target type".
std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max);

// Checks one value for `arg` and returns the text to store (numbers in canonical decimal),
// or the reason it is refused.
std::expected<std::string, std::string> check_value(const Arg& arg, std::string_view word);

} // namespace wyvel::cli::args
