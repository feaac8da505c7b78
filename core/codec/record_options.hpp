#pragma once
// How a described record or enum is named and treated by the codecs.
//
// Rules:
// - A record's JSON names are its C++ member names in camelCase (`started_at_us` -> `startedAtUs`;
//   a trailing underscore drops, so `default_` -> `default`). An enum's texts are its enumerator
//   names in camelCase the same way (`double_tap` -> "doubleTap").
// - A member of type std::optional<T> is optional: absent or null reads as no value.
// - A member of type Tristate<T> (json_codec.hpp) tells absent, null and a value apart, and is
//   written only when it was given.
// - Any other member keeps the record's initial value when absent, unless it is marked required
//   ("missing field `x`"). Null is not absence for such a member: null for a u32 is a type error.
// - In the array form (the members' values in declared order) a defaulted member's element may be
//   left off the end; an optional member's only when marked left_off. The first member left off
//   that may not be fails the array: "invalid length 1, expected struct X with 3 elements".
// - Every member is written, an empty optional as null, unless marked omit_default: then it is left
//   out while it equals its value in a default-constructed record (an optional, list or map whose
//   content has no operator==: while it is empty).
// - A member marked flatten (a described record or a map of text keys) takes its members from the
//   same object as its record's own: the keys the record doesn't know. Such a record has no array
//   form.
//
// A record's Options may also give:
//   static constexpr std::string_view name = "Rova";   // "struct Rova" in texts, not the type's name
//   static constexpr bool deny_unknown = true;          // "unknown field `x`, expected `a` or `b`"
//   static constexpr bool object_only = true;           // no array form (a tagged union's too)
//   static constexpr bool raw_object = true;            // one RawJson member holds the whole object
//   static constexpr bool short_array_is_absence = true; // the members after a short array's end are
//                                                       // absent, a required one "missing field"
//   static constexpr bool long_array_is_length = true;  // an array too long fails with its length
//                                                       // from every source, not as trailing text
//   static constexpr bool exact_array_length = true;    // an array too long fails as one too short:
//                                                       // "invalid length 2, expected struct X with 1 element"
// An enum's Options may give `static constexpr E fallback = E::x;`: a text that names no variant
// reads as x instead of failing, and only a text is taken. Or `static constexpr std::string_view
// unknown = "\"{}\" isn't a status.";`: such a text fails with that sentence, {} the text.
//
// Specialise Options<T> to change that for one record or enum:
//
//   template <> struct wyvel::codec::Options<Batch> {
//       static constexpr FieldOption fields[] = {
//           {.member = "v", .required = true},
//           {.member = "kind", .name = "type"},
//           {.member = "vitals", .omit_default = true},
//       };
//   };
//   template <> struct wyvel::codec::Options<Key> {
//       static constexpr VariantOption variants[] = {{.enumerator = "ctrl_win", .name = "ctrlWin"}};
//   };
//
// Names in the tables are checked against the described members at compile time.

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace wyvel::codec {

struct FieldOption {
    std::string_view member;     // the C++ member name
    std::string_view name = {};  // the name in JSON; empty keeps the camelCase default
    bool required = false;
    bool omit_default = false;
    bool left_off = false;        // an optional member's element may be left off the array form's end
    std::string_view alias = {};  // also read under this name; a member given under both is a duplicate
    bool flatten = false;
};

struct VariantOption {
    std::string_view enumerator;  // the C++ enumerator name
    std::string_view name;        // its text
};

template <class T>
struct Options {};

// A value kept as the exact characters it had in the text (inner whitespace included). Read from a
// parsed value it holds that value's compact form.
struct RawJson {
    std::string text;
    bool operator==(const RawJson&) const = default;
};

// A position or count of 64 bits that texts name "usize": a type of its own beside std::uint64_t.
using Usize = unsigned long long;
static_assert(sizeof(Usize) == 8 && !std::is_same_v<Usize, unsigned long>);

// A member that tells apart absent (no value), null (an empty inner value) and a value.
template <class T>
using Tristate = std::optional<std::optional<T>>;

// `snake_case` -> `snakeCase`.
std::string camel_case(std::string_view snake);

namespace detail {

// "unknown field `x`, expected `a` or `b`" for `what` "field"; the names are listed as "`a`",
// "`a` or `b`" or "one of `a`, `b`, `c`", and none as "there are no fields".
std::string unknown_name(std::string_view what, std::string_view name, std::span<const std::string> names);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
using members_of = boost::describe::describe_members<T, boost::describe::mod_public>;
template <class T>
using enumerators_of = boost::describe::describe_enumerators<T>;

template <class T>
constexpr bool is_record = boost::describe::has_describe_members<T>::value && std::is_class_v<T>;
template <class T>
constexpr bool is_described_enum = boost::describe::has_describe_enumerators<T>::value;

template <class T>
constexpr std::size_t member_count = boost::mp11::mp_size<members_of<T>>::value;

template <class T>
constexpr bool has_field_options = requires { Options<T>::fields; };
template <class T>
constexpr bool has_variant_options = requires { Options<T>::variants; };
template <class T>
constexpr bool has_fallback = requires { Options<T>::fallback; };

template <class T>
consteval bool record_flag_deny_unknown() {
    if constexpr (requires { Options<T>::deny_unknown; }) return Options<T>::deny_unknown;
    else return false;
}
template <class T>
consteval bool record_flag_object_only() {
    if constexpr (requires { Options<T>::object_only; }) return Options<T>::object_only;
    else return false;
}
template <class T>
consteval bool record_flag_short_array_is_absence() {
    if constexpr (requires { Options<T>::short_array_is_absence; }) return Options<T>::short_array_is_absence;
    else return false;
}
template <class T>
consteval bool record_flag_long_array_is_length() {
    if constexpr (requires { Options<T>::long_array_is_length; }) return Options<T>::long_array_is_length;
    else return false;
}
template <class T>
consteval bool record_flag_exact_array_length() {
    if constexpr (requires { Options<T>::exact_array_length; }) return Options<T>::exact_array_length;
    else return false;
}
template <class T>
consteval bool record_flag_raw_object() {
    if constexpr (requires { Options<T>::raw_object; }) return Options<T>::raw_object;
    else return false;
}

template <class T>
consteval bool field_options_name_members() {
    if constexpr (has_field_options<T>) {
        for (const FieldOption& option : Options<T>::fields) {
            bool found = false;
            boost::mp11::mp_for_each<members_of<T>>([&](auto d) {
                if (std::string_view(decltype(d)::name) == option.member) found = true;
            });
            if (!found) return false;
        }
    }
    return true;
}

template <class T>
consteval bool variant_options_name_enumerators() {
    if constexpr (has_variant_options<T>) {
        for (const VariantOption& option : Options<T>::variants) {
            bool found = false;
            boost::mp11::mp_for_each<enumerators_of<T>>([&](auto d) {
                if (std::string_view(decltype(d)::name) == option.enumerator) found = true;
            });
            if (!found) return false;
        }
    }
    return true;
}

template <class T>
constexpr FieldOption field_option(std::string_view member) {
    if constexpr (has_field_options<T>) {
        for (const FieldOption& option : Options<T>::fields) {
            if (option.member == member) return option;
        }
    }
    return FieldOption{.member = member};
}

// A record's members in declared order, as the codecs see them.
template <class T>
struct RecordInfo {
    static_assert(field_options_name_members<T>(), "Options<T>::fields names a member T does not have");
    static constexpr std::size_t size = member_count<T>;

    std::array<std::string, size> names;
    std::array<std::string, size> aliases;  // empty: none
    std::array<bool, size> required{};
    std::array<bool, size> omit_default{};
    std::array<bool, size> flatten{};
    std::array<bool, size> left_off{};  // the array form may end before this member
    bool has_flatten = false;

    static const RecordInfo& get() {
        static const RecordInfo info = [] {
            RecordInfo r;
            std::size_t i = 0;
            boost::mp11::mp_for_each<members_of<T>>([&](auto d) {
                constexpr FieldOption option = field_option<T>(decltype(d)::name);
                r.names[i] = option.name.empty() ? camel_case(decltype(d)::name) : std::string(option.name);
                r.aliases[i] = std::string(option.alias);
                r.required[i] = option.required;
                r.omit_default[i] = option.omit_default;
                r.flatten[i] = option.flatten;
                using M = std::remove_cvref_t<decltype(std::declval<const T&>().*decltype(d)::pointer)>;
                r.left_off[i] = !option.required && (!is_optional<M>::value || option.left_off);
                r.has_flatten = r.has_flatten || option.flatten;
                ++i;
            });
            return r;
        }();
        return info;
    }

    // The index of the member named `name` (or aliased so), or `size`. Flattened members have no
    // name of their own.
    std::size_t find(std::string_view name) const {
        for (std::size_t i = 0; i < size; ++i) {
            if (flatten[i]) continue;
            if (names[i] == name || (!aliases[i].empty() && aliases[i] == name)) return i;
        }
        return size;
    }
};

// An enum's enumerators in declared order, with their texts.
template <class E>
struct EnumInfo {
    static_assert(variant_options_name_enumerators<E>(), "Options<E>::variants names an enumerator E does not have");
    static constexpr std::size_t size = boost::mp11::mp_size<enumerators_of<E>>::value;

    std::array<std::string, size> names;
    std::array<E, size> values{};

    static const EnumInfo& get() {
        static const EnumInfo info = [] {
            EnumInfo r;
            std::size_t i = 0;
            boost::mp11::mp_for_each<enumerators_of<E>>([&](auto d) {
                std::string name = camel_case(d.name);
                if constexpr (has_variant_options<E>) {
                    for (const VariantOption& option : Options<E>::variants) {
                        if (option.enumerator == std::string_view(d.name)) name = std::string(option.name);
                    }
                }
                r.names[i] = std::move(name);
                r.values[i] = d.value;
                ++i;
            });
            return r;
        }();
        return info;
    }
};

// The unqualified name of T ("Batch"), for messages.
template <class T>
constexpr std::string_view plain_type_name() {
    std::string_view s = __PRETTY_FUNCTION__;
    std::size_t from = s.find("T = ");
    if (from == std::string_view::npos) return "record";
    s.remove_prefix(from + 4);
    std::size_t end = 0, depth = 0, last = 0;
    for (; end < s.size(); ++end) {
        char c = s[end];
        if (c == '<' || c == '(') ++depth;
        else if ((c == '>' || c == ')') && depth > 0) --depth;
        else if (depth == 0 && (c == ';' || c == ']')) break;
        else if (depth == 0 && c == ':' && end + 1 < s.size() && s[end + 1] == ':') last = end + 2;
    }
    return s.substr(last, end - last);
}

// The name a record or enum goes by in texts: its Options' name, else its type's.
template <class T>
constexpr std::string_view type_name() {
    if constexpr (requires { Options<T>::name; }) return Options<T>::name;
    else return plain_type_name<T>();
}

} // namespace detail
} // namespace wyvel::codec
