#pragma once
// A route's query string as named texts.

#include "core/api/router.hpp"

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace wyvel::api {

using QueryPairs = std::map<std::string, std::string, std::less<>>;

// Every name with its decoded value ("+" is a space; an empty value counts as given). A name given
// twice, or an escape that isn't valid text, is refused with 400.
std::expected<QueryPairs, Response> read_query(std::string_view query);

} // namespace wyvel::api
