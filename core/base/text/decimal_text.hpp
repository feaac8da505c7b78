#pragma once
// Whole numbers written as decimal text (query values, command-line words), with the refusal
// reasons those readers report: "cannot parse integer from empty string", "invalid digit found in
// string", "number too large to fit in target type" and "number too small to fit in target type".

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace wyvel {

// Digits after at most one leading '+'; leading zeros are allowed.
std::expected<std::uint64_t, std::string_view> parse_unsigned_decimal(std::string_view text, std::uint64_t max);

// The digits with a comma before each group of three from the right: 1234567 as "1,234,567".
std::string format_with_commas(std::uint64_t n);

// Digits after at most one leading '+' or '-'.
std::expected<std::int64_t, std::string_view> parse_signed_decimal(std::string_view text, std::int64_t min,
                                                                   std::int64_t max);

} // namespace wyvel
