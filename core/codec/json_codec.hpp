#pragma once
// Reads and writes described records as JSON. Naming and the rules for absent, null, required and
// omitted members are in record_options.hpp.
//
// Types: bool, integers of every width (JSON integers only, range-checked), double (any number),
// std::string, std::vector<T>, std::optional<T>, std::map<std::string, T> (a key given twice: the
// later value wins), nlohmann::json (any value, parsed), RawJson (the value's exact text), described
// records and described enums.
//
// A record reads from an object (members matched exactly; unknown members skipped; a member given
// twice refused) or from an array of its members' values in declared order, which may stop early.
// An enum reads from its text or from a one-member object {"text": null}.
// Arrays and objects that are built nest at most JsonReader::max_depth levels; skipped members and
// RawJson values have no nesting limit.
//
// Writing gives records as objects with their members in declared order, enums as their texts, and a
// RawJson as the value its text holds (compact; as a string when the text is not JSON within the
// nesting limit, so that nothing is lost).

#include "core/base/error.hpp"
#include "core/codec/codec_error.hpp"
#include "core/codec/json_source.hpp"
#include "core/codec/record_options.hpp"

#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace wyvel::codec {

// A value kept as the exact characters it had in the text (inner whitespace included). Read from a
// parsed value it holds that value's compact form.
struct RawJson {
    std::string text;
    bool operator==(const RawJson&) const = default;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
constexpr bool is_integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                            !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> &&
                            !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>;

template <class>
constexpr bool unsupported = false;

template <class T>
std::string integer_name() {
    return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8);
}

// What a value of T is called in "expected ..." texts.
template <class T>
std::string expected_text() {
    if constexpr (std::is_same_v<T, bool>) return "a boolean";
    else if constexpr (is_integer<T>) return integer_name<T>();
    else if constexpr (std::is_same_v<T, double>) return "f64";
    else if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (is_vector<T>::value) return "a sequence";
    else if constexpr (is_string_map<T>::value) return "a map";
    else if constexpr (std::is_enum_v<T>) return fmt::format("enum {}", type_name<T>());
    else return fmt::format("struct {}", type_name<T>());
}

template <Source S, class T>
bool read_any(S& src, T& out);

template <Source S, class T>
bool read_integer(S& src, T& out) {
    ValueKind kind{};
    if (!src.peek(kind)) return false;
    if (kind != ValueKind::number) return src.refuse_type(integer_name<T>());
    Number n;
    if (!src.take_number(n)) return false;
    switch (n.kind) {
    case NumberKind::int64:
        if (std::in_range<T>(n.int_value)) {
            out = static_cast<T>(n.int_value);
            return true;
        }
        break;
    case NumberKind::uint64:
        if (std::in_range<T>(n.uint_value)) {
            out = static_cast<T>(n.uint_value);
            return true;
        }
        break;
    case NumberKind::big_integer: break;
    case NumberKind::floating: return src.fail_data(invalid_type(describe_number(n), integer_name<T>()));
    }
    return src.fail_data(fmt::format("invalid value: {}, expected {}", describe_number(n), integer_name<T>()));
}

template <Source S, class T>
bool read_list(S& src, T& out) {
    ValueKind kind{};
    if (!src.peek(kind)) return false;
    if (kind != ValueKind::array) return src.refuse_type(expected_text<T>());
    if (!src.begin_array()) return false;
    out.clear();
    for (std::size_t i = 0;; ++i) {
        bool more = false;
        if (!src.next_element(more)) return false;
        if (!more) return true;
        src.path.push_back(PathStep::position(i));
        typename T::value_type item{};
        if (!read_any(src, item)) return false;
        out.push_back(std::move(item));
        src.path.pop_back();
    }
}

template <Source S, class T>
bool read_map(S& src, T& out) {
    ValueKind kind{};
    if (!src.peek(kind)) return false;
    if (kind != ValueKind::object) return src.refuse_type(expected_text<T>());
    if (!src.begin_object()) return false;
    out.clear();
    for (;;) {
        std::string_view key;
        bool more = false;
        if (!src.next_key(key, more)) return false;
        if (!more) return true;
        std::string name(key);
        src.path.push_back(PathStep::member(name));
        typename T::mapped_type item{};
        if (!read_any(src, item)) return false;
        out.insert_or_assign(std::move(name), std::move(item));
        src.path.pop_back();
    }
}

template <class E>
std::string unknown_variant(std::string_view text) {
    const auto& info = EnumInfo<E>::get();
    std::string out = fmt::format("unknown variant `{}`, ", text);
    if (info.size == 0) return out + "there are no variants";
    out += info.size == 1 ? "expected " : "expected one of ";
    for (std::size_t i = 0; i < info.size; ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", info.names[i]);
    }
    return out;
}

template <Source S, class E>
bool find_variant(S& src, std::string_view text, E& out) {
    const auto& info = EnumInfo<E>::get();
    for (std::size_t i = 0; i < info.size; ++i) {
        if (info.names[i] == text) {
            out = info.values[i];
            return true;
        }
    }
    return src.fail_data(unknown_variant<E>(text));
}

template <Source S, class E>
bool read_enum(S& src, E& out) {
    ValueKind kind{};
    if (!src.peek(kind)) return false;
    if (kind == ValueKind::string) {
        std::string_view text;
        return src.take_string(text) && find_variant(src, text, out);
    }
    if (kind != ValueKind::object) return src.refuse_type(expected_text<E>());
    constexpr std::string_view single_key = "invalid value: map, expected map with a single key";
    std::string_view key;
    bool more = false;
    if (!src.begin_object() || !src.next_key(key, more)) return false;
    if (!more) return src.fail_data(std::string(single_key));
    if (!find_variant(src, key, out)) return false;
    if (!src.peek(kind)) return false;
    if (kind != ValueKind::null) return src.refuse_type("unit variant");
    if (!src.take_null() || !src.next_key(key, more)) return false;
    if (more) return src.fail_data(std::string(single_key));
    return true;
}

template <Source S, class T>
bool read_member(S& src, T& out, std::size_t index) {
    if constexpr (member_count<T> == 0) return false;
    else return boost::mp11::mp_with_index<member_count<T>>(index, [&](auto i) {
        using D = boost::mp11::mp_at_c<members_of<T>, decltype(i)::value>;
        return read_any(src, out.*D::pointer);
    });
}

// Fails on the first required member that was not seen.
template <Source S, class T>
bool check_required(S& src, const std::array<bool, RecordInfo<T>::size>& seen) {
    const auto& info = RecordInfo<T>::get();
    for (std::size_t i = 0; i < info.size; ++i) {
        if (!seen[i] && info.required[i]) return src.fail_data(fmt::format("missing field `{}`", info.names[i]));
    }
    return true;
}

template <Source S, class T>
bool read_record(S& src, T& out) {
    using Info = RecordInfo<T>;
    const Info& info = Info::get();
    std::array<bool, Info::size> seen{};
    ValueKind kind{};
    if (!src.peek(kind)) return false;
    if (kind == ValueKind::object) {
        if (!src.begin_object()) return false;
        for (;;) {
            std::string_view key;
            bool more = false;
            if (!src.next_key(key, more)) return false;
            if (!more) break;
            const std::size_t index = info.find(key);
            if (index == Info::size) {
                src.path.push_back(PathStep::member(std::string(key)));
                if (!src.skip()) return false;
                src.path.pop_back();
                continue;
            }
            if (seen[index]) return src.fail_data(fmt::format("duplicate field `{}`", info.names[index]));
            seen[index] = true;
            src.path.push_back(PathStep::member(info.names[index]));
            if (!read_member(src, out, index)) return false;
            src.path.pop_back();
        }
    } else if (kind == ValueKind::array) {
        if (!src.begin_array()) return false;
        for (std::size_t index = 0;; ++index) {
            bool more = false;
            if (!src.next_element(more)) return false;
            if (!more) break;
            if (index == Info::size) {
                std::size_t length = index;
                while (more) {
                    if (!src.skip() || !src.next_element(more)) return false;
                    ++length;
                }
                return src.fail_data(fmt::format("invalid length {}, expected {} with at most {} elements", length,
                                                 expected_text<T>(), Info::size));
            }
            seen[index] = true;
            src.path.push_back(PathStep::position(index));
            if (!read_member(src, out, index)) return false;
            src.path.pop_back();
        }
    } else {
        return src.refuse_type(expected_text<T>());
    }
    return check_required<S, T>(src, seen);
}

template <Source S, class T>
bool read_any(S& src, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        ValueKind kind{};
        if (!src.peek(kind)) return false;
        if (kind != ValueKind::boolean) return src.refuse_type(expected_text<T>());
        return src.take_bool(out);
    } else if constexpr (is_integer<T>) {
        return read_integer(src, out);
    } else if constexpr (std::is_same_v<T, double>) {
        ValueKind kind{};
        if (!src.peek(kind)) return false;
        if (kind != ValueKind::number) return src.refuse_type(expected_text<T>());
        Number n;
        if (!src.take_number(n)) return false;
        out = n.float_value;
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        ValueKind kind{};
        if (!src.peek(kind)) return false;
        if (kind != ValueKind::string) return src.refuse_type(expected_text<T>());
        std::string_view text;
        if (!src.take_string(text)) return false;
        out.assign(text);
        return true;
    } else if constexpr (std::is_same_v<T, RawJson>) {
        return src.take_raw(out.text);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return src.take_value(out);
    } else if constexpr (is_optional<T>::value) {
        ValueKind kind{};
        if (!src.peek(kind)) return false;
        if (kind == ValueKind::null) {
            out.reset();
            return src.take_null();
        }
        out.emplace();
        return read_any(src, *out);
    } else if constexpr (is_vector<T>::value) {
        return read_list(src, out);
    } else if constexpr (is_string_map<T>::value) {
        return read_map(src, out);
    } else if constexpr (is_described_enum<T>) {
        return read_enum(src, out);
    } else if constexpr (is_record<T>) {
        return read_record(src, out);
    } else {
        static_assert(unsupported<T>, "no JSON codec for this type: describe it or use a supported one");
        return false;
    }
}

// A raw value as a JSON value; text that is not JSON within the nesting limit becomes a string so
// that nothing is lost.
nlohmann::ordered_json raw_to_json(const RawJson& raw);

template <class T>
nlohmann::ordered_json encode_any(const T& value);

// std::vector and std::map declare operator== whatever their content, so look inside.
template <class M>
constexpr bool comparable() {
    if constexpr (is_optional<M>::value || is_vector<M>::value) return comparable<typename M::value_type>();
    else if constexpr (is_string_map<M>::value) return comparable<typename M::mapped_type>();
    else return std::equality_comparable<M>;
}

template <class M>
bool equals_initial(const M& value, const M& initial) {
    if constexpr (comparable<M>()) return value == initial;
    else if constexpr (is_optional<M>::value) return !value.has_value();
    else if constexpr (is_vector<M>::value || is_string_map<M>::value) return value.empty();
    else static_assert(unsupported<M>, "omit_default needs operator== on the member's type");
}

template <class T>
nlohmann::ordered_json encode_record(const T& value) {
    const auto& info = RecordInfo<T>::get();
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    std::size_t index = 0;
    boost::mp11::mp_for_each<members_of<T>>([&](auto d) {
        using D = decltype(d);
        const auto& member = value.*D::pointer;
        constexpr FieldOption option = field_option<T>(D::name);
        bool omit = false;
        if constexpr (option.omit_default) {
            static const T initial{};
            omit = equals_initial(member, initial.*D::pointer);
        }
        if (!omit) out[info.names[index]] = encode_any(member);
        ++index;
    });
    return out;
}

template <class T>
nlohmann::ordered_json encode_any(const T& value) {
    if constexpr (std::is_same_v<T, bool> || is_integer<T> || std::is_same_v<T, double> ||
                  std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_same_v<T, RawJson>) {
        return raw_to_json(value);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return nlohmann::ordered_json(value);
    } else if constexpr (is_optional<T>::value) {
        if (!value) return nullptr;
        return encode_any(*value);
    } else if constexpr (is_vector<T>::value) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& item : value) out.push_back(encode_any(item));
        return out;
    } else if constexpr (is_string_map<T>::value) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& [key, item] : value) out[key] = encode_any(item);
        return out;
    } else if constexpr (is_described_enum<T>) {
        const auto& info = EnumInfo<T>::get();
        for (std::size_t i = 0; i < info.size; ++i) {
            if (info.values[i] == value) return info.names[i];
        }
        return std::to_underlying(value);  // not a declared enumerator: keep its number
    } else if constexpr (is_record<T>) {
        return encode_record(value);
    } else {
        static_assert(unsupported<T>, "no JSON codec for this type: describe it or use a supported one");
    }
}

template <class J>
concept JsonValue = nlohmann::detail::is_basic_json<J>::value;

} // namespace detail

// Reads one T from JSON text; only whitespace may follow it.
template <class T>
Decoded<T> decode_json(std::string_view text) {
    TextSource src(text);
    T out{};
    if (!detail::read_any(src, out) || !src.finish()) return std::unexpected(src.take_error());
    return out;
}

template <class T>
Result<T> read_json(std::string_view text) {
    auto decoded = decode_json<T>(text);
    if (!decoded) return std::unexpected(to_error(decoded.error()));
    return std::move(*decoded);
}

// Reads one T from a parsed value (nlohmann::json or ordered_json), with the same data errors and
// no positions.
template <class T, detail::JsonValue J>
Decoded<T> decode_json_value(const J& value) {
    ValueSource<J> src(value);
    T out{};
    if (!detail::read_any(src, out)) return std::unexpected(src.take_error());
    return out;
}

template <class T, detail::JsonValue J>
Result<T> read_json_value(const J& value) {
    auto decoded = decode_json_value<T>(value);
    if (!decoded) return std::unexpected(to_error(decoded.error()));
    return std::move(*decoded);
}

// Records become objects with their members in declared order.
template <class T>
nlohmann::ordered_json encode_json(const T& value) {
    return detail::encode_any(value);
}

// Compact JSON text; invalid UTF-8 in strings is replaced rather than refused.
template <class T>
std::string write_json(const T& value) {
    return encode_json(value).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace wyvel::codec
