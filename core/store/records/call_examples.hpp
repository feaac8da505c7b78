#pragma once
// Example answers kept for a saved API call: the newest five per call.

#include "core/store/store_error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace wyvel::store {

inline constexpr std::int64_t call_examples_kept = 5;

struct CallExampleRow {
    std::string call;  // the call's id
    std::uint64_t n = 0;  // higher is newer
    std::uint16_t status = 0;
    std::string body;
    std::uint64_t saved_ms = 0;
};

// Saves the example with its headers' JSON text, replacing one of the same call and number, then
// drops all but the call's five highest numbers, in one transaction. An example of a call that is
// gone is dropped without an error. Runs on the database thread.
StoreStatus insert_call_example(Connection& conn, const CallExampleRow& example, std::string_view headers_json);

} // namespace wyvel::store
