#pragma once
// Canonical log lines that applications write themselves (one wide line per request, as JSON or
// logfmt), read into their request id and their fields under "app.".

#include "core/monitor/wire_records.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace wyvel::monitor {

struct CanonicalLine {
    std::optional<std::uint64_t> request_id;
    JsonMap fields;
};

// None when the text isn't a canonical line.
std::optional<CanonicalLine> parse_canonical_line(std::string_view text);
// Every member but the reserved ones, each under "app.".
JsonMap app_fields(const JsonMap& line);
bool is_reserved_log_member(std::string_view name);

} // namespace wyvel::monitor
