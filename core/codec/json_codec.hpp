#pragma once
// Reads and writes described records as JSON. Naming and the rules for absent, null, required and
// omitted members are in record_options.hpp.
//
// Types: bool, integers of every width (JSON integers only, range-checked), double and float (any
// number; a float keeps the nearest value it holds),
// std::string, std::vector<T>, std::optional<T>, Tristate<T>, std::map<std::string, T> (a key given
// twice: the later value wins), std::pair and std::tuple (an array of exactly their size, "a tuple of
// size 2"), nlohmann::json (any value, parsed), nlohmann::ordered_json (any value, members in their
// order), RawJson (the value's exact text),
// described records, described enums, internally tagged unions (a std::variant of records whose
// Options give its `tag` and the `names` of its alternatives) and enums whose variants may carry a
// value (a std::variant whose Options give only `names`; an alternative that is a record without
// members carries nothing).
//
// A record reads from an object (members matched exactly; unknown members skipped; a member given
// twice refused) or from an array of its members' values in declared order, which may stop early
// where record_options.hpp allows and may not run past its last member.
// An enum reads from its text or from a one-member object {"text": null}.
// A tagged union reads from an object whose tag member, anywhere in it, names the alternative; the
// other members are that alternative's. It also reads from an array whose first element is the tag
// and whose other elements are the alternative's members by position. It is written as an object
// with the tag first. When its Options give `path_stops_here = true`, a failure of its tag or of its
// alternative's members names the path of the union itself, no deeper.
// Arrays and objects that are built nest at most JsonReader::max_depth levels; skipped members and
// RawJson values have no nesting limit.
//
// Writing gives records as objects with their members in declared order, enums as their texts, a
// float as the shortest decimal that reads back as it, and a RawJson as the value its text holds
// (compact; as a string when the text is not JSON within the nesting limit or gives a member twice,
// so that nothing is lost).

#include "core/base/result.hpp"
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
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::codec {

namespace detail {

template <class T>
struct is_tristate : std::false_type {};
template <class T>
struct is_tristate<std::optional<std::optional<T>>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};
template <class T>
constexpr bool is_tagged_union = is_variant<T>::value && requires { Options<T>::tag; };
// A variant whose Options name its alternatives but give no tag: an enum whose variants may carry a
// value. Alternatives that are records without members carry nothing.
template <class T>
constexpr bool is_value_enum = is_variant<T>::value && !is_tagged_union<T> && requires { Options<T>::names; };
template <class T>
consteval bool unit_alternative() {
    if constexpr (is_record<T>) return member_count<T> == 0;
    else return false;
}
template <class T>
constexpr bool is_unit_alternative = unit_alternative<T>();
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_tuple : std::false_type {};
template <class A, class B>
struct is_tuple<std::pair<A, B>> : std::true_type {};
template <class... A>
struct is_tuple<std::tuple<A...>> : std::true_type {};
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
    if constexpr (std::is_same_v<T, Usize>) return "usize";
    else return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8);
}

// What a value of T is called in "expected ..." texts.
template <class T>
std::string expected_text() {
    if constexpr (std::is_same_v<T, bool>) return "a boolean";
    else if constexpr (is_integer<T>) return integer_name<T>();
    else if constexpr (std::is_same_v<T, double>) return "f64";
    else if constexpr (std::is_same_v<T, float>) return "f32";
    else if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (is_vector<T>::value) return "a sequence";
    else if constexpr (is_tuple<T>::value) return fmt::format("a tuple of size {}", std::tuple_size_v<T>);
    else if constexpr (is_string_map<T>::value) return "a map";
    else if constexpr (std::is_enum_v<T>) return fmt::format("enum {}", type_name<T>());
    else if constexpr (is_tagged_union<T>) return fmt::format("internally tagged enum {}", type_name<T>());
    else if constexpr (is_value_enum<T>) return fmt::format("enum {}", type_name<T>());
    else return fmt::format("struct {}", type_name<T>());
}

// How many members the array form holds: every one, unless the record's Options give
// `static constexpr std::size_t array_members = n;`, the first n; those after them go by name only.
template <class T>
consteval std::size_t array_member_count() {
    if constexpr (requires { Options<T>::array_members; }) {
        static_assert(Options<T>::array_members <= member_count<T>, "array_members counts the record's members");
        return Options<T>::array_members;
    } else {
        return member_count<T>;
    }
}

// "struct X with 3 elements", as the array form's length texts name a record.
template <class T>
std::string length_text() {
    constexpr std::size_t n = array_member_count<T>();
    return fmt::format("struct {} with {} element{}", type_name<T>(), n, n == 1 ? "" : "s");
}

template <Source S, class T>
bool read_any(S& src, T& out);

// Sources whose values are all text parse scalars themselves.
template <class S, class T>
concept ParsesScalars = requires(S& src, T& out) {
    { src.take_scalar(out) } -> std::same_as<bool>;
};

template <Source S, class T>
bool read_integer(S& src, T& out) {
    if constexpr (ParsesScalars<S, T>) return src.take_scalar(out);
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
    case NumberKind::big_integer:
    case NumberKind::floating: return src.fail_data(invalid_type(describe_number(n), integer_name<T>()));
    }
    return src.fail_data(fmt::format("invalid value: {}, expected {}", describe_number(n), integer_name<T>()));
}

// Sources where an empty value reads as an empty list or record (YAML's `headers:` with nothing).
template <class S>
concept EmptyIsContainer = requires(S& src) {
    { src.empty_value() } -> std::same_as<bool>;
};

template <Source S>
bool empty_container(S& src) {
    if constexpr (EmptyIsContainer<S>) return src.empty_value();
    else return false;
}

template <Source S, class T>
bool read_list(S& src, T& out) {
    if (empty_container(src)) {
        out.clear();
        return true;
    }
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

// Exactly as many elements as the tuple has: fewer fail with the length message, more as trailing
// characters.
template <Source S, class T>
bool read_tuple(S& src, T& out) {
    constexpr std::size_t size = std::tuple_size_v<T>;
    ValueKind kind{};
    if (!src.peek(kind)) return false;
    if (kind != ValueKind::array) return src.refuse_type(expected_text<T>());
    if (!src.begin_array()) return false;
    auto element = [&](auto index, auto& value) {
        bool more = false;
        if (!src.next_element(more)) return false;
        if (!more) return src.fail_data(fmt::format("invalid length {}, expected {}", index, expected_text<T>()));
        src.path.push_back(PathStep::position(index));
        if (!read_any(src, value)) return false;
        src.path.pop_back();
        return true;
    };
    const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (element(I, std::get<I>(out)) && ...);
    }(std::make_index_sequence<size>{});
    if (!read) return false;
    bool more = false;
    if (!src.next_element(more)) return false;
    return !more || src.refuse_extra();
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

template <Source S, class E>
bool find_variant(S& src, std::string_view text, E& out) {
    const auto& info = EnumInfo<E>::get();
    for (std::size_t i = 0; i < info.size; ++i) {
        if (info.names[i] == text) {
            out = info.values[i];
            return true;
        }
    }
    if constexpr (has_fallback<E>) {
        out = Options<E>::fallback;
        return true;
    } else if constexpr (requires { Options<E>::unknown; }) {
        return src.fail_sentence(fmt::format(fmt::runtime(Options<E>::unknown), text));
    } else {
        return src.fail_data(unknown_name("variant", text, EnumInfo<E>::get().names));
    }
}

template <Source S, class E>
bool read_enum(S& src, E& out) {
    ValueKind kind{};
    if (!src.peek(kind)) return false;
    if (kind == ValueKind::string) {
        std::string_view text;
        return src.take_string(text) && find_variant(src, text, out);
    }
    // Enums with a fallback or a sentence of their own are words from a fixed list, never objects.
    if constexpr (has_fallback<E> || requires { Options<E>::unknown; }) return src.refuse_type("a string");
    if constexpr (requires { Options<E>::by_position; } && requires { S::parsed_value; }) {
        if (kind == ValueKind::number) {
            Number n;
            if (!src.take_number(n)) return false;
            const auto& info = EnumInfo<E>::get();
            const bool whole = n.kind == NumberKind::uint64 || (n.kind == NumberKind::int64 && n.int_value >= 0);
            const std::uint64_t at = n.kind == NumberKind::uint64 ? n.uint_value : static_cast<std::uint64_t>(n.int_value);
            if (!whole || at >= info.size)
                return src.fail_data(fmt::format("invalid value: {}, expected variant index 0 <= i < {}",
                                                 describe_number(n), info.size));
            out = info.values[at];
            return true;
        }
    }
    if (kind != ValueKind::object) return src.refuse_enum(false);
    std::string_view key;
    bool more = false;
    if (!src.begin_object() || !src.next_key(key, more)) return false;
    if (!more) return src.refuse_enum(true);
    if (!find_variant(src, key, out)) return false;
    if (!src.peek(kind)) return false;
    bool empty_map = false;
    if constexpr (requires { src.unit_variant_from_empty_map(); }) {
        if (kind == ValueKind::object && src.unit_variant_from_empty_map()) {
            std::string_view inner;
            bool inner_more = false;
            if (!src.begin_object() || !src.next_key(inner, inner_more)) return false;
            if (inner_more) return src.fail_data(invalid_type("map", "unit variant"));
            empty_map = true;
        }
    }
    if (!empty_map && kind != ValueKind::null) return src.refuse_type("unit variant");
    if ((!empty_map && !src.take_null()) || !src.next_key(key, more)) return false;
    if (more) return src.refuse_enum(true);
    return true;
}

// Reads `out` from members (or array elements) set aside, and reports a failure there as the outer
// source's own, its path continuing the outer one unless `inner_path` is false.
template <Source S, class H, class T>
bool read_held(S& src, const H& held, T& out, bool inner_path = true, std::size_t first_position = 0) {
    HeldSource inner(held, HeldSource::Buffered{});
    if (read_any(inner, out)) return true;
    CodecError error = inner.take_error();
    if (inner_path) {
        if (!error.path.empty() && error.path.front().is_index) error.path.front().index += first_position;
        for (PathStep& step : error.path) src.path.push_back(std::move(step));
    }
    if (error.sentence) return src.fail_sentence(std::move(error.message));
    return src.fail_data(std::move(error.message));
}

template <Source S, class T>
bool read_member(S& src, T& out, std::size_t index) {
    if constexpr (member_count<T> == 0) return false;
    else return boost::mp11::mp_with_index<member_count<T>>(index, [&](auto i) {
        using D = boost::mp11::mp_at_c<members_of<T>, decltype(i)::value>;
        return read_any(src, out.*D::pointer);
    });
}

template <Source S, class T>
bool read_flattened(S& src, T& out, const HeldObject& held) {
    bool ok = true;
    boost::mp11::mp_for_each<members_of<T>>([&](auto d) {
        using D = decltype(d);
        if constexpr (field_option<T>(D::name).flatten) {
            if (ok) ok = read_held(src, held, out.*D::pointer);
        }
    });
    return ok;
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
bool read_record_object(S& src, T& out) {
    using Info = RecordInfo<T>;
    const Info& info = Info::get();
    std::array<bool, Info::size> seen{};
    HeldObject held;  // the members a flattened member takes
    if (!src.begin_object()) return false;
    for (;;) {
        std::string_view key;
        bool more = false;
        if (!src.next_key(key, more)) return false;
        if (!more) break;
        const std::size_t index = info.find(key);
        if (index == Info::size) {
            if constexpr (record_flag_deny_unknown<T>()) return src.fail_data(unknown_name("field", key, info.names));
            std::string name(key);
            src.path.push_back(PathStep::member(name));
            if (info.has_flatten) {
                held.emplace_back(std::move(name), nullptr);
                if (!src.take_held(held.back().second)) return false;
            } else if (!src.skip()) {
                return false;
            }
            src.path.pop_back();
            continue;
        }
        if (seen[index]) return src.fail_data(fmt::format("duplicate field `{}`", info.names[index]));
        seen[index] = true;
        src.path.push_back(PathStep::member(info.names[index]));
        if (!read_member(src, out, index)) return false;
        src.path.pop_back();
    }
    if (!check_required<S, T>(src, seen)) return false;
    return !info.has_flatten || read_flattened(src, out, held);
}

template <Source S, class T>
bool read_record_array(S& src, T& out) {
    using Info = RecordInfo<T>;
    const Info& info = Info::get();
    if (!src.begin_array()) return false;
    std::size_t given = 0;
    for (;; ++given) {
        bool more = false;
        if (!src.next_element(more)) return false;
        if (!more) break;
        if (given == array_member_count<T>()) {
            if constexpr (!record_flag_long_array_is_length<T>() && !record_flag_exact_array_length<T>()) {
                return src.refuse_extra();
            } else {
                for (;; ++given) {
                    if (!src.skip() || !src.next_element(more)) return false;
                    if (!more) break;
                }
                if constexpr (record_flag_exact_array_length<T>())
                    return src.fail_data(fmt::format("invalid length {}, expected {}", given + 1, length_text<T>()));
                return src.fail_data(fmt::format("invalid length {}, expected fewer elements in array", given + 1));
            }
        }
        src.path.push_back(PathStep::position(given));
        if (!read_member(src, out, given)) return false;
        src.path.pop_back();
    }
    if constexpr (record_flag_short_array_is_absence<T>()) {
        std::array<bool, Info::size> seen{};
        for (std::size_t i = 0; i < given; ++i) seen[i] = true;
        return check_required<S, T>(src, seen);
    } else {
        for (std::size_t i = given; i < array_member_count<T>(); ++i) {
            if (!info.left_off[i])
                return src.fail_data(fmt::format("invalid length {}, expected {}", i, length_text<T>()));
        }
        return true;
    }
}

template <Source S, class T>
bool read_record(S& src, T& out) {
    using Info = RecordInfo<T>;
    ValueKind kind{};
    if (!src.peek(kind)) return false;
    if constexpr (record_flag_raw_object<T>()) {
        static_assert(Info::size == 1, "a raw_object record has one member, a RawJson");
        if (kind != ValueKind::object) return src.refuse_type(expected_text<T>());
        using D = boost::mp11::mp_at_c<members_of<T>, 0>;
        return src.take_raw((out.*D::pointer).text);
    } else {
        if (kind == ValueKind::object || empty_container(src)) return read_record_object(src, out);
        if (kind == ValueKind::array && !record_flag_object_only<T>() && !Info::get().has_flatten)
            return read_record_array(src, out);
        return src.refuse_type(expected_text<T>());
    }
}

template <class V>
constexpr std::size_t alternative_count = std::variant_size_v<V>;

template <class V>
const std::array<std::string, alternative_count<V>>& alternative_names() {
    static_assert(std::size(Options<V>::names) == alternative_count<V>, "a tagged union names each alternative");
    static const auto names = [] {
        std::array<std::string, alternative_count<V>> out;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::string(Options<V>::names[i]);
        return out;
    }();
    return names;
}

// A unit alternative is its name, or {"name": null}; one that carries a value is {"name": value}.
template <Source S, class V>
bool read_value_enum(S& src, V& out) {
    const auto& names = alternative_names<V>();
    auto find = [&](std::string_view text, std::size_t& index) {
        index = 0;
        while (index < names.size() && names[index] != text) ++index;
        return index < names.size() || src.fail_data(unknown_name("variant", text, names));
    };
    ValueKind kind{};
    if (!src.peek(kind)) return false;
    std::size_t index = 0;
    if (kind == ValueKind::string) {
        std::string_view text;
        if (!src.take_string(text) || !find(text, index)) return false;
        return boost::mp11::mp_with_index<alternative_count<V>>(index, [&](auto i) {
            using A = std::variant_alternative_t<decltype(i)::value, V>;
            if constexpr (!is_unit_alternative<A>) return src.fail_data(invalid_type("unit variant", "newtype variant"));
            out.template emplace<decltype(i)::value>();
            return true;
        });
    }
    if (kind != ValueKind::object) return src.refuse_enum(false);
    std::string_view key;
    bool more = false;
    if (!src.begin_object() || !src.next_key(key, more)) return false;
    if (!more) return src.refuse_enum(true);
    if (!find(key, index)) return false;
    const bool read = boost::mp11::mp_with_index<alternative_count<V>>(index, [&](auto i) {
        using A = std::variant_alternative_t<decltype(i)::value, V>;
        [[maybe_unused]] auto& alternative = out.template emplace<decltype(i)::value>();
        if constexpr (is_unit_alternative<A>) {
            if (!src.peek(kind)) return false;
            if (kind != ValueKind::null) return src.refuse_type("unit variant");
            return src.take_null();
        } else {
            return read_any(src, alternative);
        }
    });
    if (!read || !src.next_key(key, more)) return false;
    if (more) return src.refuse_enum(true);
    return true;
}

template <class V>
consteval bool tagged_path_stops_here() {
    if constexpr (requires { Options<V>::path_stops_here; }) return Options<V>::path_stops_here;
    else return false;
}

template <Source S, class V>
bool find_alternative(S& src, std::string_view tag, std::size_t& index) {
    const auto& names = alternative_names<V>();
    index = 0;
    while (index < names.size() && names[index] != tag) ++index;
    return index < names.size() || src.fail_data(unknown_name("variant", tag, names));
}

// The tag of an internally tagged union. Set-aside (held) content may also name the alternative by
// its index, a whole number; text and parsed values name it by its tag only.
template <Source S, class V>
bool take_union_tag(S& src, std::string& tag) {
    ValueKind kind{};
    if (!src.peek(kind)) return false;
    if constexpr (std::is_same_v<S, HeldSource>) {
        if (kind == ValueKind::number) {
            Number number;
            if (!src.take_number(number)) return false;
            const bool whole = number.kind == NumberKind::uint64 || (number.kind == NumberKind::int64 && number.int_value >= 0);
            if (!whole) return src.fail_data(invalid_type(describe_number(number), "variant identifier"));
            const std::uint64_t index =
                number.kind == NumberKind::int64 ? static_cast<std::uint64_t>(number.int_value) : number.uint_value;
            const auto& names = alternative_names<V>();
            if (index >= names.size())
                return src.fail_data(fmt::format("invalid value: {}, expected variant index 0 <= i < {}",
                                                 describe_number(number), names.size()));
            tag = names[index];
            return true;
        }
    }
    if (kind != ValueKind::string) return src.refuse_type("variant identifier");
    std::string_view text;
    if (!src.take_string(text)) return false;
    tag.assign(text);
    return true;
}

// The array form: the tag first, then the alternative's members by position.
template <Source S, class V>
bool read_tagged_array(S& src, V& out) {
    constexpr std::string_view tag_name = Options<V>::tag;
    bool more = false;
    if (!src.begin_array() || !src.next_element(more)) return false;
    if (!more) return src.fail_data(fmt::format("missing field `{}`", tag_name));
    constexpr bool inner_path = !tagged_path_stops_here<V>();
    if (inner_path) src.path.push_back(PathStep::position(0));
    std::string text;
    if (!take_union_tag<S, V>(src, text)) return false;
    std::size_t index = 0;
    if (!find_alternative<S, V>(src, text, index)) return false;
    if (inner_path) src.path.pop_back();
    nlohmann::ordered_json rest = nlohmann::ordered_json::array();
    for (std::size_t i = 1;; ++i) {
        if (!src.next_element(more)) return false;
        if (!more) break;
        src.path.push_back(PathStep::position(i));
        if (!src.take_held(rest.emplace_back())) return false;
        src.path.pop_back();
    }
    return boost::mp11::mp_with_index<alternative_count<V>>(index, [&](auto i) {
        auto& alternative = out.template emplace<decltype(i)::value>();
        // The members stand after the tag: a fault names its place in the list as written.
        return read_held(src, rest, alternative, inner_path, 1);
    });
}

// The object is set aside whole, so that the tag may stand anywhere in it.
template <Source S, class V>
bool read_tagged(S& src, V& out) {
    constexpr std::string_view tag_name = Options<V>::tag;
    constexpr bool inner_path = !tagged_path_stops_here<V>();
    ValueKind kind{};
    if (!src.peek(kind)) return false;
    if (kind == ValueKind::array && !record_flag_object_only<V>()) return read_tagged_array(src, out);
    if (kind != ValueKind::object) return src.refuse_type(expected_text<V>());
    HeldObject held;
    std::optional<std::string> tag;
    if (!src.begin_object()) return false;
    for (;;) {
        std::string_view key;
        bool more = false;
        if (!src.next_key(key, more)) return false;
        if (!more) break;
        std::string name(key);
        if (name == tag_name && tag) return src.fail_data(fmt::format("duplicate field `{}`", tag_name));
        if (name == tag_name) {
            if (inner_path) src.path.push_back(PathStep::member(name));
            if constexpr (ParsesScalars<S, std::string>) {
                // The tag's text as written, whatever it reads as (`kind: 0` names the variant `0`).
                if (!src.take_scalar(tag.emplace())) return false;
            } else {
                if (!take_union_tag<S, V>(src, tag.emplace())) return false;
            }
            if (inner_path) src.path.pop_back();
        } else {
            src.path.push_back(PathStep::member(name));
            held.emplace_back(std::move(name), nullptr);
            if (!src.take_held(held.back().second)) return false;
            src.path.pop_back();
        }
    }
    if (!tag) return src.fail_data(fmt::format("missing field `{}`", tag_name));
    std::size_t index = 0;
    if (inner_path) src.path.push_back(PathStep::member(std::string(tag_name)));
    if (!find_alternative<S, V>(src, *tag, index)) return false;
    if (inner_path) src.path.pop_back();
    return boost::mp11::mp_with_index<alternative_count<V>>(index, [&](auto i) {
        auto& alternative = out.template emplace<decltype(i)::value>();
        return read_held(src, held, alternative, inner_path);
    });
}

template <Source S, class T>
bool read_any(S& src, T& out) {
    if constexpr ((std::is_same_v<T, bool> || std::is_same_v<T, double>) && ParsesScalars<S, T>) {
        return src.take_scalar(out);
    } else if constexpr (std::is_same_v<T, bool>) {
        ValueKind kind{};
        if (!src.peek(kind)) return false;
        if (kind != ValueKind::boolean) return src.refuse_type(expected_text<T>());
        return src.take_bool(out);
    } else if constexpr (is_integer<T>) {
        return read_integer(src, out);
    } else if constexpr (std::is_floating_point_v<T>) {
        ValueKind kind{};
        if (!src.peek(kind)) return false;
        if (kind != ValueKind::number) return src.refuse_type(expected_text<T>());
        Number n;
        if (!src.take_number(n)) return false;
        out = static_cast<T>(n.float_value);
        return true;
    } else if constexpr (std::is_same_v<T, std::string> && ParsesScalars<S, T>) {
        return src.take_scalar(out);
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
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return src.take_held(out);
    } else if constexpr (is_tristate<T>::value) {
        ValueKind kind{};
        if (!src.peek(kind)) return false;
        out.emplace();
        if (kind == ValueKind::null) return src.take_null();
        out->emplace();
        return read_any(src, **out);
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
    } else if constexpr (is_tuple<T>::value) {
        return read_tuple(src, out);
    } else if constexpr (is_string_map<T>::value) {
        return read_map(src, out);
    } else if constexpr (is_described_enum<T>) {
        return read_enum(src, out);
    } else if constexpr (is_tagged_union<T>) {
        return read_tagged(src, out);
    } else if constexpr (is_value_enum<T>) {
        return read_value_enum(src, out);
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

// The shortest decimal that reads back as the same float (23.534607, where the double it widens
// to would write 23.53460693359375); null when it is not finite.
nlohmann::ordered_json float_to_json(float value);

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
    if constexpr (record_flag_raw_object<T>()) {
        using D = boost::mp11::mp_at_c<members_of<T>, 0>;
        return raw_to_json(value.*D::pointer);
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    std::size_t index = 0;
    boost::mp11::mp_for_each<members_of<T>>([&](auto d) {
        using D = decltype(d);
        const auto& member = value.*D::pointer;
        using M = std::remove_cvref_t<decltype(member)>;
        constexpr FieldOption option = field_option<T>(D::name);
        bool omit = false;
        if constexpr (is_tristate<M>::value) {
            omit = !member.has_value();
        } else if constexpr (option.omit_default) {
            static const T initial{};
            omit = equals_initial(member, initial.*D::pointer);
        }
        if constexpr (option.flatten) {
            auto inner = encode_any(member);
            for (auto it = inner.begin(); it != inner.end(); ++it) out[it.key()] = std::move(it.value());
        } else if (!omit) {
            out[info.names[index]] = encode_any(member);
        }
        ++index;
    });
    return out;
}

template <class V>
nlohmann::ordered_json encode_tagged(const V& value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out[std::string(Options<V>::tag)] = alternative_names<V>()[value.index()];
    std::visit(
        [&out](const auto& alternative) {
            auto members = encode_any(alternative);
            for (auto it = members.begin(); it != members.end(); ++it) out[it.key()] = std::move(it.value());
        },
        value);
    return out;
}

template <class T>
nlohmann::ordered_json encode_any(const T& value) {
    if constexpr (std::is_same_v<T, float>) {
        return float_to_json(value);
    } else if constexpr (std::is_same_v<T, bool> || is_integer<T> || std::is_floating_point_v<T> ||
                         std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_same_v<T, RawJson>) {
        return raw_to_json(value);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return nlohmann::ordered_json(value);
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return value;
    } else if constexpr (is_optional<T>::value) {
        if (!value) return nullptr;
        return encode_any(*value);
    } else if constexpr (is_vector<T>::value) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& item : value) out.push_back(encode_any(item));
        return out;
    } else if constexpr (is_tuple<T>::value) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        std::apply([&out](const auto&... item) { (out.push_back(encode_any(item)), ...); }, value);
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
    } else if constexpr (is_tagged_union<T>) {
        return encode_tagged(value);
    } else if constexpr (is_value_enum<T>) {
        const std::string& name = alternative_names<T>()[value.index()];
        return std::visit(
            [&name](const auto& alternative) -> nlohmann::ordered_json {
                if constexpr (is_unit_alternative<std::remove_cvref_t<decltype(alternative)>>) return name;
                else return nlohmann::ordered_json::object({{name, encode_any(alternative)}});
            },
            value);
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

// Reads one T from the start of JSON text; whatever follows it is not looked at.
template <class T>
Decoded<T> decode_json_prefix(std::string_view text) {
    TextSource src(text);
    T out{};
    if (!detail::read_any(src, out)) return std::unexpected(src.take_error());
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

// The same with every object's members in byte order of their names, as an answer built as a JSON
// value is written.
template <class T>
std::string write_sorted_json(const T& value) {
    return nlohmann::json(encode_json(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace wyvel::codec
