#include "core/codec/yaml_source.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace wyvel::codec {
namespace {

using Type = YamlNode::Type;

constexpr std::string_view str_tag = "tag:yaml.org,2002:str";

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

Position position_of(const yaml_mark_t& mark) { return Position{mark.line + 1, mark.column + 1}; }

struct ParserFree {
    void operator()(yaml_parser_t* parser) const {
        yaml_parser_delete(parser);
        delete parser;
    }
};
struct EventGuard {
    yaml_event_t event{};
    ~EventGuard() { yaml_event_delete(&event); }
};

std::unexpected<CodecError> syntax_error(std::string message, Position at) {
    CodecError error;
    error.kind = ErrorKind::syntax;
    error.message = std::move(message);
    error.position = at;
    return std::unexpected(std::move(error));
}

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
    switch (node.type) {
    case Type::null: return "null";
    case Type::boolean: return describe_bool(node.text.front() == 't' || node.text.front() == 'T');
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

Decoded<YamlNode> parse_yaml(std::string_view text, const YamlLimits& limits) {
    std::unique_ptr<yaml_parser_t, ParserFree> parser(new yaml_parser_t);
    if (!yaml_parser_initialize(parser.get())) return syntax_error("out of memory", {});
    yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());

    YamlNode root;
    bool have_root = false;
    std::vector<YamlNode> open; // the sequences and mappings being filled
    std::size_t nodes = 0;
    auto place = [&](YamlNode node) {
        if (open.empty()) {
            root = std::move(node);
            have_root = true;
        } else {
            open.back().children.push_back(std::move(node));
        }
    };
    while (true) {
        EventGuard guard;
        if (!yaml_parser_parse(parser.get(), &guard.event)) {
            const char* problem = parser->problem ? parser->problem : "invalid YAML";
            return syntax_error(problem, position_of(parser->problem_mark));
        }
        const auto& event = guard.event;
        const auto at = position_of(event.start_mark);
        switch (event.type) {
        case YAML_STREAM_END_EVENT:
            if (!have_root) return YamlNode{};
            return root;
        case YAML_DOCUMENT_START_EVENT:
            if (have_root) return syntax_error("more than one document", at);
            break;
        case YAML_ALIAS_EVENT: return syntax_error("aliases aren't read here", at);
        case YAML_SCALAR_EVENT: {
            if (++nodes > limits.max_nodes) return syntax_error("too many values", at);
            YamlNode node;
            node.position = at;
            node.text.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
            const char* tag = reinterpret_cast<const char*>(event.data.scalar.tag);
            const bool plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && (!tag || tag != str_tag);
            node.type = plain ? plain_type(node.text) : Type::string;
            place(std::move(node));
            break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
            if (++nodes > limits.max_nodes) return syntax_error("too many values", at);
            if (open.size() >= limits.max_depth) return syntax_error("nested too deeply", at);
            YamlNode node;
            node.position = at;
            node.type = event.type == YAML_SEQUENCE_START_EVENT ? Type::sequence : Type::mapping;
            open.push_back(std::move(node));
            break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
            YamlNode done = std::move(open.back());
            open.pop_back();
            place(std::move(done));
            break;
        }
        default: break;
        }
    }
}

nlohmann::ordered_json yaml_to_json(const YamlNode& node) {
    switch (node.type) {
    case Type::null: return nullptr;
    case Type::boolean: return node.text.front() == 't' || node.text.front() == 'T';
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
        for (const auto& child : node.children) out.push_back(yaml_to_json(child));
        return out;
    }
    case Type::mapping: {
        auto out = nlohmann::ordered_json::object();
        for (std::size_t i = 0; i + 1 < node.children.size(); i += 2)
            out[node.children[i].type == Type::mapping || node.children[i].type == Type::sequence
                    ? yaml_to_json(node.children[i]).dump()
                    : node.children[i].text] = yaml_to_json(node.children[i + 1]);
        return out;
    }
    }
    return nullptr;
}

bool YamlSource::peek(ValueKind& kind) {
    switch (current_->type) {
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
    out = current_->text.front() == 't' || current_->text.front() == 'T';
    return true;
}

bool YamlSource::take_number(Number& out) {
    if (current_->type == Type::integer) {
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
    more = frame.next + 1 < frame.container->children.size();
    if (!more) {
        current_ = frame.container;
        frames_.pop_back();
        return true;
    }
    const YamlNode& name = frame.container->children[frame.next];
    if (name.type == Type::sequence || name.type == Type::mapping) {
        current_ = &name;
        return fail_data(invalid_type(describe_node(name), "a string key"));
    }
    key = name.text;
    current_ = &frame.container->children[frame.next + 1];
    frame.next += 2;
    return true;
}

bool YamlSource::begin_array() {
    frames_.push_back({current_, 0});
    return true;
}

bool YamlSource::next_element(bool& more) {
    Frame& frame = frames_.back();
    more = frame.next < frame.container->children.size();
    if (!more) {
        current_ = frame.container;
        frames_.pop_back();
        return true;
    }
    current_ = &frame.container->children[frame.next++];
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
        fmt::format("invalid length {}, expected fewer elements in array", frames_.back().container->children.size()));
}

CodecError YamlSource::take_error() {
    error_.path = path;
    return std::move(error_);
}

} // namespace wyvel::codec
