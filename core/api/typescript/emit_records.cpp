// Writes the web interface's TypeScript types for the state record from the same descriptions the
// codec writes it with, so a changed member breaks the interface's type check instead of a screen.
//
//   api_records_ts [--rename Record.member=other]   (the rename shows a changed record in a test)

#include "core/api/records/task_answers.hpp"
#include "core/api/state.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::api {
namespace {

// Sorts a member's C++ type into the forms that ts() writes differently: 0 is no container, 1 an
// optional, 2 a JSON array, 3 an object with free keys, 4 a variant. Inner is the type ts() goes
// on with. A container without a specialization here keeps kind 0 and, unless an earlier branch of
// ts() takes it, ends up as unknown.
template <class T>
struct Shape {
    static constexpr int kind = 0;
};
template <class T>
struct Shape<std::optional<T>> {
    static constexpr int kind = 1;
    using Inner = T;
};
template <class T, class A>
struct Shape<std::vector<T, A>> {
    static constexpr int kind = 2;
    using Inner = T;
};
template <class T, class A>
struct Shape<std::deque<T, A>> {
    static constexpr int kind = 2;
    using Inner = T;
};
template <class T, class C, class A>
struct Shape<std::set<T, C, A>> {
    static constexpr int kind = 2;
    using Inner = T;
};
// Inner is the mapped type; the key type is dropped, because JSON object keys are strings whatever
// K is.
template <class K, class T, class C, class A>
struct Shape<std::map<K, T, C, A>> {
    static constexpr int kind = 3;
    using Inner = T;
};
template <class K, class T, class H, class E, class A>
struct Shape<std::unordered_map<K, T, H, E, A>> {
    static constexpr int kind = 3;
    using Inner = T;
};
template <class... T>
struct Shape<std::variant<T...>> {
    static constexpr int kind = 4;
};

// The state of one run, passed by reference through the whole recursion. A name present in bodies
// is finished or under way, and both stop a second walk of that type; order gets the name only
// once its text is complete, so a nested type normally stands before the record that uses it.
struct Emitter {
    std::vector<std::string> order;  // interfaces in the order first met
    std::map<std::string, std::string> bodies;
    std::map<std::type_index, std::string> names;
    std::set<std::string> taken;
    std::map<std::string, std::string> renames;  // "Record.member" -> name, for the test

    // Gives a type the same name each time it is asked for. Types are told apart by type_index, so
    // two with the same plain name don't share a body: if Step is taken, the second becomes Step2,
    // the next Step3. A name put in names beforehand wins over the plain one, which is how main
    // picks its own.
    std::string name_for(std::type_index type, std::string_view plain) {
        if (auto it = names.find(type); it != names.end()) return it->second;
        std::string name(plain);
        for (int n = 2; taken.contains(name); ++n) name = std::string(plain) + std::to_string(n);
        taken.insert(name);
        names.emplace(type, name);
        return name;
    }
};

// Declared ahead because variant_ts and record_ts call ts for nested types, and ts calls them in
// turn.
template <class T>
std::string ts(Emitter& e);

// Joins the alternatives in declaration order; the comma fold runs left to right, and index 0 gets
// no separator, so a variant of string and bool gives "string | boolean".
template <class V, std::size_t... I>
std::string variant_ts(Emitter& e, std::index_sequence<I...>) {
    std::string out;
    ((out += (I ? " | " : "") + ts<std::variant_alternative_t<I, V>>(e)), ...);
    return out;
}

// Writes the declaration of T once and returns its name, which is what the using member refers to.
// Member types are written first through ts(), so their declarations are added to order before
// this one.
template <class T>
std::string record_ts(Emitter& e) {
    using codec::detail::RecordInfo;
    const std::string name = e.name_for(typeid(T), codec::detail::plain_type_name<T>());
    if (e.bodies.contains(name)) return name;
    e.bodies[name];  // met: a record that holds itself refers to its name
    const auto& info = RecordInfo<T>::get();
    std::string body;
    std::vector<std::string> flattened;
    std::size_t i = 0;
    boost::mp11::mp_for_each<codec::detail::members_of<T>>([&](auto d) {
        using M = std::remove_cvref_t<decltype(std::declval<const T&>().*decltype(d)::pointer)>;
        // Counted before the early return for flattened members, since the index must stay in step
        // with info's per-member arrays.
        const std::size_t at = i++;
        // A flattened member has no key of its own in the JSON, so its type is kept aside to be
        // intersected with the record. A map becomes an index signature, any other type its own
        // text.
        if (info.flatten[at]) {
            if constexpr (Shape<M>::kind == 3) flattened.push_back("{ [k: string]: " + ts<typename Shape<M>::Inner>(e) + " }");
            else flattened.push_back(ts<M>(e));
            return;
        }
        std::string member = info.names[at];
        // The lookup uses the emitted record name and the JSON member name, so the state record's
        // members are renamed as DaemonState.member.
        if (auto r = e.renames.find(name + "." + member); r != e.renames.end()) member = r->second;
        std::string type;
        bool maybe_absent = info.omit_default[at];
        // For an optional string, a member left out when default gives "name?: string", any other
        // "name: string | null". An optional of an optional gives "name?: string | null", since
        // absent and null then mean different things.
        if constexpr (Shape<M>::kind == 1) {
            if constexpr (Shape<typename Shape<M>::Inner>::kind == 1) {
                // Given, given as null, or not given.
                type = ts<typename Shape<typename Shape<M>::Inner>::Inner>(e) + " | null";
                maybe_absent = true;
            } else {
                type = ts<typename Shape<M>::Inner>(e);
                if (!maybe_absent) type += " | null";
            }
        } else {
            type = ts<M>(e);
        }
        body += "  " + member + (maybe_absent ? "?: " : ": ") + type + ";\n";
    });
    std::string head = "export interface " + name;
    if (!flattened.empty()) {
        // An interface can't extend a union or an index signature: such records become types.
        std::string joined;
        // Each part ends in " & " and the record's own members close the list: one flattened
        // record A gives "A & { ... }".
        for (auto& f : flattened) joined += f + " & ";
        e.bodies[name] = "export type " + name + " = " + joined + "{\n" + body + "};\n";
    } else {
        e.bodies[name] = head + " {\n" + body + "}\n";
    }
    e.order.push_back(name);
    return name;
}

template <class T>
std::string enum_ts(Emitter& e) {
    const std::string name = e.name_for(typeid(T), codec::detail::plain_type_name<T>());
    if (e.bodies.contains(name)) return name;
    std::string body = "export type " + name + " =";
    // Dumping as JSON adds the quotes and escapes, giving a string literal type such as = | "hex"
    // | "base64"; TypeScript accepts the leading bar.
    for (const auto& text : codec::detail::EnumInfo<T>::get().names) body += " | " + nlohmann::json(text).dump();
    e.bodies[name] = body + ";\n";
    e.order.push_back(name);
    return name;
}

// Maps a C++ type to the TypeScript text used where it appears. The order of the branches matters:
// bool is also arithmetic, so it must be tested before number. Array elements are put in
// parentheses, as without them an optional string would read "string | null[]", where the brackets
// bind to null alone.
template <class T>
std::string ts(Emitter& e) {
    if constexpr (std::is_same_v<T, bool>) return "boolean";
    else if constexpr (std::is_arithmetic_v<T>) return "number";
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) return "string";
    else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json> ||
                       std::is_same_v<T, codec::RawJson> || std::is_same_v<T, JsonText>)
        return "unknown";
    else if constexpr (codec::detail::is_described_enum<T>) return enum_ts<T>(e);
    else if constexpr (codec::detail::is_record<T>) return record_ts<T>(e);
    else if constexpr (Shape<T>::kind == 1) return ts<typename Shape<T>::Inner>(e) + " | null";
    else if constexpr (Shape<T>::kind == 2) return "(" + ts<typename Shape<T>::Inner>(e) + ")[]";
    else if constexpr (Shape<T>::kind == 3) return "Record<string, " + ts<typename Shape<T>::Inner>(e) + ">";
    else if constexpr (Shape<T>::kind == 4) return variant_ts<T>(e, std::make_index_sequence<std::variant_size_v<T>>());
    else {
        // Written by hand somewhere: the interface sees it as unknown, and the build says so.
        std::fprintf(stderr, "api_records_ts: no description for %s; written as unknown\n",
                     std::string(codec::detail::plain_type_name<T>()).c_str());
        return "unknown";
    }
}

} // namespace
} // namespace wyvel::api

// Stdout carries only the generated TypeScript; the usage text and the notes on undescribed types
// go to stderr, so the output can be redirected to a file.
int main(int argc, char** argv) {
    wyvel::api::Emitter e;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const std::string value = argv[i + 1];
        // Splits at the first '=', so "A.b=c" renames member b of record A to c. Renames must be
        // in place before the first ts() call, because record_ts applies them while writing.
        const auto eq = value.find('=');
        if (flag != "--rename" || eq == std::string::npos) {
            std::fprintf(stderr, "usage: api_records_ts [--rename Record.member=other]\n");
            return 2;
        }
        e.renames[value.substr(0, eq)] = value.substr(eq + 1);
    }
    // Reserved before the walk, so the state record gets this name and another type whose plain
    // name is DaemonState would become DaemonState2.
    e.taken.insert("DaemonState");
    e.names.emplace(typeid(wyvel::api::WyvelState), "DaemonState");
    // The returned name isn't needed; the call is made for what it collects in e.
    wyvel::api::ts<wyvel::api::WyvelState>(e);
    // The task answers aren't members of the state record; the task screens read them as they are.
    for (auto [type, name] : {std::pair{std::type_index(typeid(wyvel::store::Review)), "TaskReview"},
                              std::pair{std::type_index(typeid(wyvel::store::Blocked)), "TaskBlocked"},
                              std::pair{std::type_index(typeid(wyvel::tasks::Step)), "TaskStep"}}) {
        // emplace doesn't replace an entry, so these names apply only to types the state record's
        // walk hasn't already named.
        e.taken.insert(name);
        e.names.emplace(type, name);
    }
    wyvel::api::ts<wyvel::tasks::TaskDetail>(e);
    wyvel::api::ts<wyvel::tasks::SiteTasks>(e);
    std::string out = "// Written by the build from the daemon's record descriptions (core/api/typescript); don't edit.\n";
    for (const auto& name : e.order) out += "\n" + e.bodies[name];
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
