#pragma once
// Writes a document as TOML in the member order it is given. Written by hand because toml++'s
// writer sorts every table's keys, and settings files keep their records' declared order.
//
// Layout: in each table its plain values come first, in order (TOML needs them before any
// sub-table header), then its tables as [a.b] and its lists of tables as [[a.b]], in order.
// Other lists are inline; a table inside one is an inline table. An empty list is `[]`, an empty
// table a bare header. Null members are left out (TOML has none, and absent reads as none).

#include "core/base/result.hpp"
#include "core/codec/json_codec.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace wyvel::codec {

// The document for a root object. Fails, naming the key, on a string or key that is not valid
// UTF-8, on null inside a list and on an integer beyond the signed 64-bit range.
Result<std::string> write_toml(const nlohmann::ordered_json& root);

// A described record through its JSON form: the same names, order and omissions.
template <class T>
Result<std::string> encode_toml(const T& value) {
    return write_toml(encode_json(value));
}

} // namespace wyvel::codec
