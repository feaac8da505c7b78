#pragma once
// Composer-style version constraints ("^8.1", ">=8.1 <8.4", "7.4.* || ^8.0") and whether a PHP
// minor line satisfies one. Text only: nothing here reads a file.

#include "core/base/result.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace wyvel::project {

struct VersionTriple {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    int parts = 1;  // how many were written, at most 3

    std::strong_ordering operator<=>(const VersionTriple& other) const {
        if (auto c = major <=> other.major; c != 0) return c;
        if (auto c = minor <=> other.minor; c != 0) return c;
        return patch <=> other.patch;
    }
    bool operator==(const VersionTriple& other) const { return (*this <=> other) == 0; }
};

enum class CompareOp { at_least, greater, at_most, less, equal, not_equal };

struct Comparator {
    CompareOp op = CompareOp::equal;
    VersionTriple version;

    bool operator==(const Comparator&) const = default;
};

// "8.3" is (8, 3, 0) with two parts; a fourth part is checked and dropped. No sign, prefix,
// space or letter is accepted.
std::optional<VersionTriple> parse_version(std::string_view text);

// One alternative of a constraint (the text between "||"); every comparator must hold. An empty
// list holds for every version.
Result<std::vector<Comparator>> parse_constraint_alternative(std::string_view text);

enum class ConstraintAnswer { yes, no, undecided };

// Whether PHP line `version` ("8.3", standing for its newest patch) satisfies `constraint`.
// Undecided when either text can't be read, or the version isn't major.minor.
ConstraintAnswer php_constraint_matches(std::string_view constraint, std::string_view version);

} // namespace wyvel::project
