#include "core/codec/yaml_source.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace wyvel::codec {
namespace {

enum class Type : std::uint8_t { null, boolean, integer, floating, string, sequence, mapping };

bool any_of(std::string_view text, std::initializer_list<std::string_view> options) {
    for (auto option : options)
        if (text == option) return true;
    return false;
}

bool all_digits(std::string_view text, int base) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool digit = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                      : c >= '0' && c < static_cast<char>('0' + base);
        if (!digit) return false;
    }
    return true;
}

bool is_float(std::string_view text) {
    if (any_of(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", ".nan", ".NaN",
                      ".NAN"}))
        return true;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        if (!all_digits(text.substr(i), 10)) return false;
        i = text.size();
    }
    return i == text.size();
}

bool is_integer(std::string_view text) {
    if (text.starts_with("0x")) return all_digits(text.substr(2), 16);
    if (text.starts_with("0o")) return all_digits(text.substr(2), 8);
    if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
    return all_digits(text, 10);
}

// The core schema's type of a plain scalar.
Type plain_type(std::string_view text) {
    if (any_of(text, {"", "~", "null", "Null", "NULL"})) return Type::null;
    if (any_of(text, {"true", "True", "TRUE", "false", "False", "FALSE"})) return Type::boolean;
    if (is_integer(text)) return Type::integer;
    if (is_float(text)) return Type::floating;
    return Type::string;
}

Type type_of(const YamlNode& node) {
    switch (node.kind) {
    case YamlNode::Kind::sequence: return Type::sequence;
    case YamlNode::Kind::mapping: return Type::mapping;
    case YamlNode::Kind::scalar: break;
    }
    const auto as_plain = plain_type(node.text);
    switch (node.hint) {
    case YamlHint::plain: return as_plain;
    case YamlHint::string: return Type::string;
    case YamlHint::null: return as_plain == Type::null && !node.text.empty() ? Type::null : Type::string;
    case YamlHint::boolean: return as_plain == Type::boolean ? Type::boolean : Type::string;
    case YamlHint::integer: return as_plain == Type::integer ? Type::integer : Type::string;
    case YamlHint::floating:
        return as_plain == Type::floating || as_plain == Type::integer ? Type::floating : Type::string;
    }
    return Type::string;
}

bool true_text(std::string_view text) { return !text.empty() && (text.front() == 't' || text.front() == 'T'); }

// A parsed integer; a value past 64 bits keeps its text and a rounded float.
Number integer_number(std::string_view text) {
    Number out;
    out.text = text;
    bool negative = false;
    std::string_view digits = text;
    int base = 10;
    if (digits.starts_with("0x")) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.starts_with("0o")) {
        base = 8;
        digits.remove_prefix(2);
    } else if (digits.starts_with('-') || digits.starts_with('+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        out.kind = NumberKind::big_integer;
        out.float_value = std::strtod(std::string(text).c_str(), nullptr);
        return out;
    }
    constexpr auto max_signed = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (value > max_signed + 1) {
            out.kind = NumberKind::big_integer;
            out.float_value = -static_cast<double>(value);
            return out;
        }
        out.kind = NumberKind::int64;
        out.int_value = value == max_signed + 1 ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(value);
    } else {
        out.kind = value <= max_signed ? NumberKind::int64 : NumberKind::uint64;
        out.uint_value = value;
        out.int_value = static_cast<std::int64_t>(value);
    }
    out.float_value = negative ? static_cast<double>(out.int_value) : static_cast<double>(value);
    return out;
}

double float_value(std::string_view text) {
    if (text.ends_with("inf") || text.ends_with("Inf") || text.ends_with("INF"))
        return text.starts_with('-') ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (text.ends_with("nan") || text.ends_with("NaN") || text.ends_with("NAN")) return std::numeric_limits<double>::quiet_NaN();
    return std::strtod(std::string(text).c_str(), nullptr);
}

std::string describe_node(const YamlNode& node) {
    switch (type_of(node)) {
    case Type::null: return "null";
    case Type::boolean: return describe_bool(true_text(node.text));
    case Type::integer: return describe_number(integer_number(node.text));
    case Type::floating: {
        Number number;
        number.kind = NumberKind::floating;
        number.float_value = float_value(node.text);
        number.text = node.text;
        return describe_number(number);
    }
    case Type::string: return describe_string(node.text);
    case Type::sequence: return "sequence";
    case Type::mapping: return "map";
    }
    return "null";
}

} // namespace

CodecError yaml_codec_error(const YamlGuardError& error) {
    CodecError out;
    out.kind = ErrorKind::syntax;
    out.message = yaml_alias_error_text(error);
    out.position = error.position;
    return out;
}

nlohmann::ordered_json yaml_to_json(const YamlNode& node) {
    switch (type_of(node)) {
    case Type::null: return nullptr;
    case Type::boolean: return true_text(node.text);
    case Type::integer: {
        const auto number = integer_number(node.text);
        if (number.kind == NumberKind::int64) return number.int_value;
        if (number.kind == NumberKind::uint64) return number.uint_value;
        return number.float_value;
    }
    case Type::floating: return float_value(node.text);
    case Type::string: return node.text;
    case Type::sequence: {
        auto out = nlohmann::ordered_json::array();
        for (const auto& item : node.items) out.push_back(yaml_to_json(*item));
        return out;
    }
    case Type::mapping: {
        auto out = nlohmann::ordered_json::object();
        for (const auto& [key, value] : node.pairs)
            out[key->kind == YamlNode::Kind::scalar ? key->text : yaml_to_json(*key).dump()] = yaml_to_json(*value);
        return out;
    }
    }
    return nullptr;
}

bool YamlSource::peek(ValueKind& kind) {
    switch (type_of(*current_)) {
    case Type::null: kind = ValueKind::null; break;
    case Type::boolean: kind = ValueKind::boolean; break;
    case Type::integer:
    case Type::floating: kind = ValueKind::number; break;
    case Type::string: kind = ValueKind::string; break;
    case Type::sequence: kind = ValueKind::array; break;
    case Type::mapping: kind = ValueKind::object; break;
    }
    return true;
}

bool YamlSource::take_bool(bool& out) {
    out = true_text(current_->text);
    return true;
}

bool YamlSource::take_number(Number& out) {
    if (type_of(*current_) == Type::integer) {
        out = integer_number(current_->text);
    } else {
        out = Number{};
        out.kind = NumberKind::floating;
        out.float_value = float_value(current_->text);
        out.text = current_->text;
    }
    return true;
}

bool YamlSource::take_string(std::string_view& out) {
    out = current_->text;
    return true;
}

bool YamlSource::begin_object() {
    frames_.push_back({current_, 0});
    return true;
}

bool YamlSource::next_key(std::string_view& key, bool& more) {
    Frame& frame = frames_.back();
    more = frame.next < frame.container->pairs.size();
    if (!more) {
        current_ = frame.container;
        frames_.pop_back();
        return true;
    }
    const auto& [name, value] = frame.container->pairs[frame.next++];
    if (name->kind != YamlNode::Kind::scalar) {
        current_ = name.get();
        return fail_data(invalid_type(describe_node(*name), "a string key"));
    }
    key = name->text;
    current_ = value.get();
    return true;
}

bool YamlSource::begin_array() {
    frames_.push_back({current_, 0});
    return true;
}

bool YamlSource::next_element(bool& more) {
    Frame& frame = frames_.back();
    more = frame.next < frame.container->items.size();
    if (!more) {
        current_ = frame.container;
        frames_.pop_back();
        return true;
    }
    current_ = frame.container->items[frame.next++].get();
    return true;
}

bool YamlSource::take_raw(std::string& out) {
    out = yaml_to_json(*current_).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return true;
}

bool YamlSource::take_value(nlohmann::json& out) {
    out = nlohmann::json(yaml_to_json(*current_));
    return true;
}

bool YamlSource::take_held(nlohmann::ordered_json& out) {
    out = yaml_to_json(*current_);
    return true;
}

bool YamlSource::fail_data(std::string message) {
    if (error_.message.empty()) {
        error_.kind = ErrorKind::data;
        error_.message = std::move(message);
        error_.position = current_->position;
    }
    return false;
}

bool YamlSource::fail_sentence(std::string message) {
    if (error_.message.empty()) error_.sentence = true;
    return fail_data(std::move(message));
}

bool YamlSource::refuse_type(std::string_view expected) {
    return fail_data(invalid_type(describe_node(*current_), expected));
}

bool YamlSource::refuse_enum(bool wrong_map) {
    if (wrong_map) return fail_data("invalid value: map, expected map with a single key");
    return refuse_type("string or map");
}

bool YamlSource::refuse_extra() {
    return fail_data(
        fmt::format("invalid length {}, expected fewer elements in array", frames_.back().container->items.size()));
}

CodecError YamlSource::take_error() {
    error_.path = path;
    return std::move(error_);
}

} // namespace wyvel::codec
