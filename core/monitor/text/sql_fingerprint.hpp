#pragma once
// Query shapes: a statement with its values, placeholders and comments taken out, and the short
// fingerprint that groups statements of one shape.

#include <string>
#include <string_view>

namespace wyvel::monitor {

std::string normalize_sql(std::string_view statement);
// 16 lower-case hex characters: the first 8 bytes of the SHA-256 of the normalised statement.
std::string query_fingerprint(std::string_view statement);

} // namespace wyvel::monitor

namespace wyvel::monitor {

// An exception message with its ids, quoted texts and numbers as {id}, {s} and {n}, so that
// messages of one kind group together.
std::string normalize_message(std::string_view message);

} // namespace wyvel::monitor
