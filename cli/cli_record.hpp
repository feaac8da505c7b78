#pragma once
// The parsed command line as the handlers take it: the chosen command, its fields in
// declaration order, and the nested subcommand's record when there is one.

#include "cli/args/command.hpp"
#include "cli/args/matches.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::cli {

// none, flag, text or path, list, number.
using FieldValue = std::variant<std::monostate, bool, std::string, std::vector<std::string>, std::uint64_t>;

struct Field {
    std::string id;
    FieldValue value;
    bool operator==(const Field&) const = default;
};

struct Record {
    std::string name;  // the command's name, e.g. "claim"
    std::vector<Field> fields;
    std::vector<Record> subcommand;  // zero or one

    const FieldValue* find(std::string_view id) const;
    bool flag(std::string_view id) const;
    std::optional<std::string> text(std::string_view id) const;
    std::vector<std::string> list(std::string_view id) const;
    std::optional<std::uint64_t> number(std::string_view id) const;
    const Record* sub() const { return subcommand.empty() ? nullptr : &subcommand.front(); }
    bool operator==(const Record&) const = default;
};

// The root record: the one top-level command named on the command line.
struct Cli {
    Record command;
};

enum class ExtractErrorKind { missing_subcommand, missing_required_argument, invalid_subcommand };

struct ExtractError {
    ExtractErrorKind kind;
    std::string message;
};

// Builds the Cli record from the parser's matches for `root`, moving values out of them.
std::expected<Cli, ExtractError> cli_from_matches(const args::Command& root, args::Matches matches);

} // namespace wyvel::cli
