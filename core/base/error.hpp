#pragma once
// The Error of a failed system call: its text and code, for I/O code only.

#include "core/base/result.hpp"

#include <string>
#include <system_error>

namespace wyvel {

// "`subject`: <system error text>" carrying the code, as I/O failures are shown.
Error system_error(const std::string& subject, std::error_code code);
// The same for the current errno.
Error errno_error(const std::string& subject);

} // namespace wyvel
