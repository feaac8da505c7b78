#pragma once
// One pasted curl command line as one request. Words are split as a shell (or the Windows command
// prompt, for commands copied in its quoting) would, but nothing is run, expanded or opened.

#include "core/calls/import/imported.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace wyvel::call_import {

std::expected<CallRequest, std::string> import_curl(std::string_view text);

} // namespace wyvel::call_import
