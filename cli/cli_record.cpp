#include "cli/cli_record.hpp"

#include "cli/command_tree.hpp"

#include <fmt/format.h>

#include <charconv>

namespace wyvel::cli {

const FieldValue* Record::find(std::string_view id) const {
    for (const auto& field : fields)
        if (field.id == id) return &field.value;
    return nullptr;
}

bool Record::flag(std::string_view id) const {
    const auto* value = find(id);
    return value && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
}

std::optional<std::string> Record::text(std::string_view id) const {
    const auto* value = find(id);
    if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
    return std::get<std::string>(*value);
}

std::vector<std::string> Record::list(std::string_view id) const {
    const auto* value = find(id);
    if (!value || !std::holds_alternative<std::vector<std::string>>(*value)) return {};
    return std::get<std::vector<std::string>>(*value);
}

std::optional<std::uint64_t> Record::number(std::string_view id) const {
    const auto* value = find(id);
    if (!value || !std::holds_alternative<std::uint64_t>(*value)) return std::nullopt;
    return std::get<std::uint64_t>(*value);
}

namespace {

using args::Arg;
using args::Command;
using args::Matches;
using args::ValueKind;

std::unexpected<ExtractError> missing_argument(const Arg& arg) {
    return std::unexpected(ExtractError{ExtractErrorKind::missing_required_argument,
                                        "the following required argument was not provided: " + arg.id});
}

bool is_number(ValueKind kind) {
    switch (kind) {
    case ValueKind::u8:
    case ValueKind::u16:
    case ValueKind::u32:
    case ValueKind::u64:
    case ValueKind::usize:
        return true;
    case ValueKind::flag:
    case ValueKind::text:
    case ValueKind::path:
    case ValueKind::os_string:
        return false;
    }
    return false;
}

// A field is required in its record when the parser always supplies it: required values,
// defaults and flags.
bool always_present(const Arg& arg) { return arg.required || arg.default_value || arg.is_flag(); }

// `waived`: a subcommand was given to a command whose subcommands lift its requirements.
std::expected<FieldValue, ExtractError> field_value(const Arg& arg, Matches& matches, bool waived) {
    auto values = matches.take(arg.id);
    if (arg.multiple || arg.trailing) {
        if (!values) return FieldValue{std::vector<std::string>{}};
        return FieldValue{std::move(*values)};
    }
    if (!values || values->empty()) {
        if (always_present(arg) && !(waived && arg.required)) return missing_argument(arg);
        return FieldValue{};
    }
    std::string& value = values->front();
    if (arg.is_flag()) return FieldValue{value == "true"};
    if (is_number(arg.kind)) {
        std::uint64_t number = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        // The parser stores canonical decimals; anything else is a fault of the declarations.
        if (ec != std::errc() || end != value.data() + value.size()) std::terminate();
        return FieldValue{number};
    }
    return FieldValue{std::move(value)};
}

std::expected<Record, ExtractError> extract(const Command& cmd, Matches& matches) {
    Record record;
    record.name = cmd.name;
    const bool waived = cmd.subcommand_waives_required && matches.subcommand;
    for (const auto& arg : cmd.args) {
        auto value = field_value(arg, matches, waived);
        if (!value) return std::unexpected(value.error());
        record.fields.push_back({arg.id, std::move(*value)});
    }
    if (cmd.subcommands.empty()) return record;
    if (!matches.subcommand) {
        if (cmd.subcommand_required)
            return std::unexpected(ExtractError{ExtractErrorKind::missing_subcommand,
                                                "a subcommand is required but one was not provided"});
        return record;
    }
    const Command* sub = cmd.find_subcommand(matches.subcommand_name);
    if (!sub)
        return std::unexpected(ExtractError{ExtractErrorKind::invalid_subcommand,
                                            fmt::format("the subcommand '{}' wasn't recognized", matches.subcommand_name)});
    if (cmd.name == "project" && !is_project_subcommand(sub->name)) return record;
    auto nested = extract(*sub, *matches.subcommand);
    if (!nested) return std::unexpected(nested.error());
    record.subcommand.push_back(std::move(*nested));
    return record;
}

} // namespace

std::expected<Cli, ExtractError> cli_from_matches(const Command& root, Matches matches) {
    if (!matches.subcommand)
        return std::unexpected(ExtractError{ExtractErrorKind::missing_subcommand,
                                            "a subcommand is required but one was not provided"});
    const Command* top = root.find_subcommand(matches.subcommand_name);
    if (!top)
        return std::unexpected(ExtractError{ExtractErrorKind::invalid_subcommand,
                                            fmt::format("the subcommand '{}' wasn't recognized", matches.subcommand_name)});
    auto record = extract(*top, *matches.subcommand);
    if (!record) return std::unexpected(record.error());
    return Cli{std::move(*record)};
}

} // namespace wyvel::cli
