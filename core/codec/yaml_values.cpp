#include "core/codec/yaml_values.hpp"

#include "core/base/quoting.hpp"
#include "core/codec/source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

namespace wyvel::codec {
namespace {

bool one_of(std::string_view text, std::initializer_list<std::string_view> options) {
    return std::find(options.begin(), options.end(), text) != options.end();
}

bool digits_in(std::string_view text, int base) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [base](char c) {
        if (base == 16) return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        return c >= '0' && c < static_cast<char>('0' + base);
    });
}

template <class T>
std::optional<T> whole_number(std::string_view text, int base) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A decimal float's shape: sign, digits with at most one point (digits on at least one side),
// then an exponent.
bool float_shape(std::string_view text) {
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
        if (!digits_in(text.substr(i), 10)) return false;
        i = text.size();
    }
    return i == text.size();
}

bool null_form(std::string_view text) { return one_of(text, {"~", "null", "Null", "NULL"}); }

std::string invalid_value(std::string_view text, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_string(text), expected);
}

ResolvedValue text_value() {
    ResolvedValue out;
    out.kind = ResolvedValue::Kind::text;
    return out;
}

} // namespace

std::optional<bool> resolve_bool_scalar(std::string_view text) {
    if (one_of(text, {"true", "True", "TRUE"})) return true;
    if (one_of(text, {"false", "False", "FALSE"})) return false;
    return std::nullopt;
}

std::optional<std::uint64_t> resolve_int_scalar(std::string_view text) {
    std::string_view rest = text;
    if (rest.starts_with('+')) rest.remove_prefix(1);
    for (const auto& [prefix, base] : {std::pair<std::string_view, int>{"0x", 16}, {"0o", 8}, {"0b", 2}}) {
        if (!rest.starts_with(prefix) || rest.size() <= 2) continue;
        const auto digits = rest.substr(2);
        if (digits.starts_with('+') || digits.starts_with('-')) return std::nullopt;
        if (digits_in(digits, base))
            if (auto value = whole_number<std::uint64_t>(digits, base)) return value;
    }
    if (rest.starts_with('+') || rest.starts_with('-')) return std::nullopt;
    if (is_leading_zero_digits(text)) return std::nullopt;
    if (!digits_in(rest, 10)) return std::nullopt;
    return whole_number<std::uint64_t>(rest, 10);
}

std::optional<std::int64_t> resolve_negative_int_scalar(std::string_view text) {
    for (const auto& [prefix, base] : {std::pair<std::string_view, int>{"-0x", 16}, {"-0o", 8}, {"-0b", 2}}) {
        if (!text.starts_with(prefix)) continue;
        const auto digits = text.substr(3);
        if (!digits_in(digits, base)) continue;
        if (auto value = whole_number<std::int64_t>("-" + std::string(digits), base)) return value;
    }
    if (is_leading_zero_digits(text)) return std::nullopt;
    std::string_view body = text;
    const bool negative = body.starts_with('-');
    if (negative || body.starts_with('+')) body.remove_prefix(1);
    if (!digits_in(body, 10)) return std::nullopt;
    return whole_number<std::int64_t>(negative ? text : body, 10);
}

bool is_leading_zero_digits(std::string_view text) {
    if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
    return text.size() >= 2 && text[0] == '0' && digits_in(text.substr(1), 10);
}

std::optional<double> resolve_float_scalar(std::string_view text) {
    std::string_view u = text;
    if (u.starts_with('+')) {
        u.remove_prefix(1);
        if (u.starts_with('+') || u.starts_with('-')) return std::nullopt;
    }
    if (one_of(u, {".inf", ".Inf", ".INF"})) return std::numeric_limits<double>::infinity();
    if (one_of(text, {"-.inf", "-.Inf", "-.INF"})) return -std::numeric_limits<double>::infinity();
    if (one_of(text, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
    if (!float_shape(u)) return std::nullopt;
    const double value = std::strtod(std::string(u).c_str(), nullptr);  // correctly rounded
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

ResolvedValue resolve_plain_scalar(std::string_view text) {
    ResolvedValue out;
    if (text.empty() || null_form(text)) return out;
    if (auto b = resolve_bool_scalar(text)) {
        out.kind = ResolvedValue::Kind::boolean;
        out.boolean = *b;
    } else if (auto u = resolve_int_scalar(text)) {
        out.kind = ResolvedValue::Kind::unsigned_integer;
        out.unsigned_value = *u;
    } else if (auto n = resolve_negative_int_scalar(text)) {
        out.kind = ResolvedValue::Kind::negative_integer;
        out.negative_value = *n;
    } else if (auto f = is_leading_zero_digits(text) ? std::nullopt : resolve_float_scalar(text)) {
        out.kind = ResolvedValue::Kind::floating;
        out.float_value = *f;
    } else {
        out.kind = ResolvedValue::Kind::text;
    }
    return out;
}

std::expected<ResolvedValue, std::string> resolve_scalar(const YamlNode& scalar) {
    const std::string& text = scalar.text;
    ResolvedValue out;
    switch (scalar.hint) {
    case YamlHint::plain: return resolve_plain_scalar(text);
    case YamlHint::string: return text_value();
    case YamlHint::boolean:
        if (auto b = resolve_bool_scalar(text)) {
            out.kind = ResolvedValue::Kind::boolean;
            out.boolean = *b;
            return out;
        }
        return std::unexpected(invalid_value(text, "a boolean"));
    case YamlHint::integer:
        if (auto u = resolve_int_scalar(text)) {
            out.kind = ResolvedValue::Kind::unsigned_integer;
            out.unsigned_value = *u;
            return out;
        }
        if (auto n = resolve_negative_int_scalar(text)) {
            out.kind = ResolvedValue::Kind::negative_integer;
            out.negative_value = *n;
            return out;
        }
        return std::unexpected(invalid_value(text, "an integer"));
    case YamlHint::floating:
        if (auto f = resolve_float_scalar(text)) {
            out.kind = ResolvedValue::Kind::floating;
            out.float_value = *f;
            return out;
        }
        return std::unexpected(invalid_value(text, "a float"));
    case YamlHint::null:
        if (null_form(text)) return out;
        return std::unexpected(invalid_value(text, "null"));
    }
    return text_value();
}

bool node_is_null(const YamlNode& node) {
    if (node.kind != YamlNode::Kind::scalar) return false;
    if (node.hint == YamlHint::plain) return node.text.empty() || null_form(node.text);
    return node.hint == YamlHint::null && null_form(node.text);
}

std::string yaml_float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string out(buffer, ec == std::errc{} ? end : buffer);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

namespace {

std::string describe_sequence_or_map(const YamlNode& node) {
    return node.kind == YamlNode::Kind::sequence ? "sequence" : "map";
}

// A generic value's identity as a key: equal values, and only they, give equal texts.
std::string key_identity(const YamlValue& value) {
    struct Visitor {
        std::string operator()(std::nullptr_t) const { return "~"; }
        std::string operator()(bool b) const { return b ? "t" : "f"; }
        std::string operator()(std::uint64_t u) const { return fmt::format("n{}", u); }
        std::string operator()(std::int64_t i) const { return fmt::format("n{}", i); }
        std::string operator()(double d) const {
            if (std::trunc(d) == d && std::abs(d) < 9.2e18) return fmt::format("n{}", static_cast<std::int64_t>(d));
            return "n" + yaml_float_text(d);
        }
        std::string operator()(const std::string& s) const { return fmt::format("s{}:{}", s.size(), s); }
        std::string operator()(const std::shared_ptr<YamlValueSequence>& items) const {
            std::string out = "[";
            for (const auto& item : *items) out += key_identity(item) + ",";
            return out + "]";
        }
        std::string operator()(const std::shared_ptr<YamlValueMapping>& pairs) const {
            std::string out = "{";
            for (const auto& [k, v] : *pairs) out += key_identity(k) + ":" + key_identity(v) + ",";
            return out + "}";
        }
    };
    return std::visit(Visitor{}, value.value);
}

std::string duplicate_text(const YamlValue& key) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>) return "duplicate entry with null key";
            else if constexpr (std::is_same_v<V, bool>) return fmt::format("duplicate entry with key `{}`", v);
            else if constexpr (std::is_same_v<V, double>) return "duplicate entry with key " + yaml_float_text(v);
            else if constexpr (std::is_integral_v<V>) return fmt::format("duplicate entry with key {}", v);
            else if constexpr (std::is_same_v<V, std::string>) return "duplicate entry with key " + debug_quote(v);
            else return "duplicate entry in YAML map";
        },
        key.value);
}

// Room for a node's items up front, but never more than 1 MiB of them.
template <class T>
void reserve_for(std::vector<T>& out, std::size_t count) {
    out.reserve(std::min(count, std::size_t{1'048'576} / sizeof(T)));
}

} // namespace

std::expected<nlohmann::json, std::string> read_json_value(const YamlNode& node) {
    switch (node.kind) {
    case YamlNode::Kind::sequence: {
        auto out = nlohmann::json::array();
        reserve_for(out.get_ref<nlohmann::json::array_t&>(), node.items.size());
        for (const auto& item : node.items) {
            auto value = read_json_value(*item);
            if (!value) return value;
            out.push_back(std::move(*value));
        }
        return out;
    }
    case YamlNode::Kind::mapping: {
        auto out = nlohmann::json::object();
        for (const auto& [key, value] : node.pairs) {
            if (key->kind != YamlNode::Kind::scalar)
                return std::unexpected(invalid_type(describe_sequence_or_map(*key), "a string key"));
            auto member = read_json_value(*value);
            if (!member) return member;
            out[key->text] = std::move(*member);
        }
        return out;
    }
    case YamlNode::Kind::scalar: break;
    }
    auto resolved = resolve_scalar(node);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    switch (resolved->kind) {
    case ResolvedValue::Kind::null: return nullptr;
    case ResolvedValue::Kind::boolean: return resolved->boolean;
    case ResolvedValue::Kind::unsigned_integer: return resolved->unsigned_value;
    case ResolvedValue::Kind::negative_integer: return resolved->negative_value;
    case ResolvedValue::Kind::floating:
        if (!std::isfinite(resolved->float_value)) return nullptr;
        return resolved->float_value;
    case ResolvedValue::Kind::text: return node.text;
    }
    return nullptr;
}

std::expected<YamlValue, std::string> read_yaml_value(const YamlNode& node) {
    YamlValue out;
    switch (node.kind) {
    case YamlNode::Kind::sequence: {
        auto items = std::make_shared<YamlValueSequence>();
        reserve_for(*items, node.items.size());
        for (const auto& item : node.items) {
            auto value = read_yaml_value(*item);
            if (!value) return value;
            items->push_back(std::move(*value));
        }
        out.value = std::move(items);
        return out;
    }
    case YamlNode::Kind::mapping: {
        auto pairs = std::make_shared<YamlValueMapping>();
        reserve_for(*pairs, node.pairs.size());
        std::map<std::string, bool> seen;
        for (const auto& [key_node, value_node] : node.pairs) {
            auto key = read_yaml_value(*key_node);
            if (!key) return key;
            if (!seen.emplace(key_identity(*key), true).second) return std::unexpected(duplicate_text(*key));
            auto value = read_yaml_value(*value_node);
            if (!value) return value;
            pairs->emplace_back(std::move(*key), std::move(*value));
        }
        out.value = std::move(pairs);
        return out;
    }
    case YamlNode::Kind::scalar: break;
    }
    auto resolved = resolve_scalar(node);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    switch (resolved->kind) {
    case ResolvedValue::Kind::null: break;
    case ResolvedValue::Kind::boolean: out.value = resolved->boolean; break;
    case ResolvedValue::Kind::unsigned_integer: out.value = resolved->unsigned_value; break;
    case ResolvedValue::Kind::negative_integer: out.value = resolved->negative_value; break;
    case ResolvedValue::Kind::floating:
        out.value = std::isnan(resolved->float_value) ? std::numeric_limits<double>::quiet_NaN() : resolved->float_value;
        break;
    case ResolvedValue::Kind::text: out.value = node.text; break;
    }
    return out;
}

} // namespace wyvel::codec
