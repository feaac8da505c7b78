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

// A scalar's value by its hint; a tagged scalar whose text does not fit reads as text here, for
// the readers that cannot fail (peek refuses it first).
ResolvedValue value_of(const YamlNode& node) {
    auto resolved = resolve_scalar(node);
    if (!resolved) {
        ResolvedValue text;
        text.kind = ResolvedValue::Kind::text;
        return text;
    }
    return *resolved;
}

Type type_of(const YamlNode& node) {
    switch (node.kind) {
    case YamlNode::Kind::sequence: return Type::sequence;
    case YamlNode::Kind::mapping: return Type::mapping;
    case YamlNode::Kind::scalar: break;
    }
    switch (value_of(node).kind) {
    case ResolvedValue::Kind::null: return Type::null;
    case ResolvedValue::Kind::boolean: return Type::boolean;
    case ResolvedValue::Kind::unsigned_integer:
    case ResolvedValue::Kind::negative_integer: return Type::integer;
    case ResolvedValue::Kind::floating: return Type::floating;
    case ResolvedValue::Kind::text: break;
    }
    return Type::string;
}

// `text` holds what the number's text points into.
Number number_of(const ResolvedValue& value, std::string& text) {
    Number out;
    constexpr auto max_signed = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    switch (value.kind) {
    case ResolvedValue::Kind::unsigned_integer:
        out.kind = value.unsigned_value <= max_signed ? NumberKind::int64 : NumberKind::uint64;
        out.uint_value = value.unsigned_value;
        out.int_value = static_cast<std::int64_t>(value.unsigned_value);
        out.float_value = static_cast<double>(value.unsigned_value);
        text = std::to_string(value.unsigned_value);
        break;
    case ResolvedValue::Kind::negative_integer:
        out.kind = NumberKind::int64;
        out.int_value = value.negative_value;
        out.float_value = static_cast<double>(value.negative_value);
        text = std::to_string(value.negative_value);
        break;
    default:
        out.kind = NumberKind::floating;
        out.float_value = value.float_value;
        text = yaml_float_text(value.float_value);
        break;
    }
    out.text = text;
    return out;
}

std::string describe_node(const YamlNode& node) {
    if (node.kind != YamlNode::Kind::scalar) return node.kind == YamlNode::Kind::sequence ? "sequence" : "map";
    const auto value = value_of(node);
    std::string text;
    switch (value.kind) {
    case ResolvedValue::Kind::null: return "unit value";
    case ResolvedValue::Kind::boolean: return describe_bool(value.boolean);
    case ResolvedValue::Kind::text: return describe_string(node.text);
    default: return describe_number(number_of(value, text));
    }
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
    switch (node.kind) {
    case YamlNode::Kind::sequence: {
        auto out = nlohmann::ordered_json::array();
        for (const auto& item : node.items) out.push_back(yaml_to_json(*item));
        return out;
    }
    case YamlNode::Kind::mapping: {
        auto out = nlohmann::ordered_json::object();
        for (const auto& [key, value] : node.pairs)
            out[key->kind == YamlNode::Kind::scalar ? key->text : yaml_to_json(*key).dump()] = yaml_to_json(*value);
        return out;
    }
    case YamlNode::Kind::scalar: break;
    }
    const auto value = value_of(node);
    switch (value.kind) {
    case ResolvedValue::Kind::null: return nullptr;
    case ResolvedValue::Kind::boolean: return value.boolean;
    case ResolvedValue::Kind::unsigned_integer: return value.unsigned_value;
    case ResolvedValue::Kind::negative_integer: return value.negative_value;
    case ResolvedValue::Kind::floating: return value.float_value;
    case ResolvedValue::Kind::text: break;
    }
    return node.text;
}

bool YamlSource::peek(ValueKind& kind) {
    if (current_->kind == YamlNode::Kind::scalar && current_->hint != YamlHint::plain) {
        auto resolved = resolve_scalar(*current_);
        if (!resolved) return fail_data(std::move(resolved.error()));
    }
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
    out = value_of(*current_).boolean;
    return true;
}

bool YamlSource::take_number(Number& out) {
    out = number_of(value_of(*current_), number_text_);
    return true;
}

bool YamlSource::take_scalar(std::string& out) {
    if (current_->kind != YamlNode::Kind::scalar) return refuse_type("a string");
    out = current_->text;
    return true;
}

bool YamlSource::empty_value() const {
    return current_->kind == YamlNode::Kind::scalar && current_->hint == YamlHint::plain && current_->text.empty();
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
        return fail_data(invalid_type(describe_node(*name), "field identifier"));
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
    // Where a list or a record belongs a scalar is named by its text, unresolved.
    if (current_->kind == YamlNode::Kind::scalar && (expected == "a sequence" || expected.starts_with("struct ")))
        return fail_data(invalid_type(describe_string(current_->text), expected));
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
