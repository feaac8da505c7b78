#pragma once
// The lexical check on relative paths taken from requests and from git's output before they are
// joined to a folder.

#include <string_view>

namespace wyvel::store {

// False for "." or ".." segments, a leading "/", a backslash, a colon or a NUL byte; the empty
// text passes. Lexical only: a caller that opens the result must still keep symlinks from leading
// out of the folder.
bool is_safe_relative_path(std::string_view path);

} // namespace wyvel::store
