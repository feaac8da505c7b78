#pragma once
// How a saved call's check compares a target of the answer with its value.

#include "core/codec/json_codec.hpp"

#include <boost/describe.hpp>

namespace wyvel::api {

// Written as "is", "isNot", "under", "over", "contains", "exists", "matches".
enum class Op { is, is_not, under, over, contains, exists, matches };
BOOST_DESCRIBE_ENUM(Op, is, is_not, under, over, contains, exists, matches)

// From an already parsed value: the name as text, or the one-member object {"name": null}.
template <codec::detail::JsonValue J>
codec::Decoded<Op> read_check_op_record(const J& value) {
    return codec::decode_json_value<Op>(value);
}

} // namespace wyvel::api
