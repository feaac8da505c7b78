#pragma once
// A route's query string: as named texts, or read into its query record by the record codec.

#include "core/api/router.hpp"
#include "core/codec/query_source.hpp"

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace wyvel::api {

using QueryPairs = std::map<std::string, std::string, std::less<>>;

// The pairs in order, names and values decoded ("+" is a space; an empty value counts as given). An
// escape that isn't valid text is refused with 400.
std::expected<codec::QueryPairList, Response> split_query(std::string_view query);

// Every name with its decoded value; a name given twice is refused with 400.
std::expected<QueryPairs, Response> read_query(std::string_view query);

// 400 "Failed to deserialize query string: {message}", the bare message of the record reader.
Response query_refusal(std::string_view message);

// The query string as the route's query record, by the member rules of bodies; a refusal names no
// member path or position.
template <class T>
std::expected<T, Response> read_query_record(std::string_view query) {
    auto pairs = split_query(query);
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    auto record = codec::decode_query<T>(*pairs);
    if (!record) return std::unexpected(query_refusal(record.error().message));
    return std::move(*record);
}

} // namespace wyvel::api
