#pragma once
// Small text rules the calls share: character cuts, ASCII case and header-name comparisons.

#include "core/proxy/monitoring/request_identity.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace wyvel::calls {

// Shortened for a message: more than 60 characters become the first 60 and "…".
std::string message_text(std::string_view text);
using proxy::ascii_lower;
bool iequals(std::string_view a, std::string_view b);
bool is_blank(std::string_view text);

} // namespace wyvel::calls
