#pragma once
// The code of Go and JavaScript scratchpads made into a program, every line of the user's code
// kept on its own line number so that compiler messages and stack traces point at it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::scratchpads {

// A main package around the code, its imports kept at the top.
std::string wrap_go_program(std::string_view code);

// "file:///a%20b/support.mjs".
std::string file_url(const std::filesystem::path& path);

struct StatementRange {
    std::size_t start = 0;
    std::size_t end = 0;  // after the last significant character; a closing ";" is not in it
    bool operator==(const StatementRange&) const = default;
};
// The last top-level statement when it is an expression; none for a declaration, a statement
// or code whose brackets don't close.
std::optional<StatementRange> last_expression_range(std::string_view code);

// The last expression handed to `callee`, awaited.
std::string add_result_call(std::string_view code, std::string_view callee);

// The module fed to the runtime on standard input: the support module imported as __dk, then
// the code on the same first line.
std::string js_scratch_source(std::string_view code, const std::filesystem::path& support_path);

} // namespace wyvel::scratchpads
