#pragma once
// A built request as a curl command line to paste into a shell: every text single-quoted, one
// option a line.

#include "core/calls/call_records.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace wyvel::calls {

// Host and Content-Length are left to curl; a body that isn't text is left out.
std::string curl_command_text(std::string_view method, std::string_view url, const HeaderPairs& headers,
                              const std::optional<std::string>& body);

} // namespace wyvel::calls
