#pragma once
// The checks a call runs on its final answer, and the values it captures from it for later calls.
// A check that can't be read fails with a sentence that says why; neither ever fails the send.

#include "core/calls/call_records.hpp"
#include "core/calls/sending/call_vars.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::calls {

struct CheckedAnswer {
    std::uint16_t status = 0;
    HeaderPairs headers;
    std::optional<std::string> body;  // none unless valid UTF-8
    std::uint64_t took_ms = 0;
};

std::vector<CheckResult> run_checks(const std::vector<Check>& checks, const VarContext& vars,
                                    const CheckedAnswer& answer);
HeaderPairs run_captures(const std::vector<Capture>& captures, const CheckedAnswer& answer);

} // namespace wyvel::calls
