#pragma once
// JSON text read into a nlohmann value through the strict reader.
//
// nlohmann-json stays as the value type and the writer only: its own parser keeps the later of two
// equal members, has no nesting limit and words its errors its own way, so every JSON text is read
// by JsonReader and the value is built from its tokens.

#include "core/base/result.hpp"
#include "core/codec/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace wyvel::codec {

// One whole document; only whitespace may follow it. A member given twice is refused
// ("duplicate field `name`"), as is nesting past JsonReader::max_depth; errors carry the line and
// column the reader gives. Integers are unsigned from 0 up and signed below, as nlohmann makes them;
// fractions, exponents and integers beyond 64 bits become doubles.
Result<nlohmann::json> parse_json(std::string_view text);
// The same with objects' members in their order.
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text);

namespace detail {

// Builds one value from the tokens `next` gives, without recursion (the reader's nesting limit bounds
// the depth). A name given twice in one object sets `repeated` and stops when `refuse_repeats`;
// otherwise an ordered object keeps both members and a plain one the later. `as_nlohmann`: integers
// from 0 up are unsigned, as nlohmann's own parser makes them. False when `next` fails.
template <class J, class Next>
bool build_value(J& out, Token& token, Next&& next, bool refuse_repeats, std::string& repeated, bool as_nlohmann = false) {
    struct Open {
        J* value;
        std::set<std::string, std::less<>> names;
    };
    std::vector<Open> open;
    std::string key;
    auto place = [&]() -> J& {
        if (open.empty()) return out;
        J& top = *open.back().value;
        if (top.is_array()) {
            top.push_back(nullptr);
            return top.back();
        }
        if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
            auto& members = top.template get_ref<typename J::object_t&>();
            members.emplace_back(key, nullptr);
            return members.back().second;
        } else {
            return top[key];
        }
    };
    do {
        if (!next(token)) return false;
        switch (token.kind) {
        case TokenKind::key:
            key.assign(token.text);
            if (refuse_repeats && !open.back().names.insert(key).second) {
                repeated = key;
                return false;
            }
            break;
        case TokenKind::begin_object: {
            J& v = place();
            v = J::object();
            open.push_back({&v, {}});
            break;
        }
        case TokenKind::begin_array: {
            J& v = place();
            v = J::array();
            open.push_back({&v, {}});
            break;
        }
        case TokenKind::end_object:
        case TokenKind::end_array: open.pop_back(); break;
        case TokenKind::string: place() = std::string(token.text); break;
        case TokenKind::number:
            switch (token.number) {
            case NumberKind::int64:
                if (as_nlohmann && token.int_value >= 0) place() = static_cast<std::uint64_t>(token.int_value);
                else place() = token.int_value;
                break;
            case NumberKind::uint64: place() = token.uint_value; break;
            case NumberKind::big_integer:
            case NumberKind::floating: place() = token.float_value; break;
            }
            break;
        case TokenKind::boolean: place() = token.boolean; break;
        case TokenKind::null: place() = nullptr; break;
        case TokenKind::end: return false;  // the reader hands out a value first
        }
    } while (!open.empty());
    return true;
}

} // namespace detail

} // namespace wyvel::codec
