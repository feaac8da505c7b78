#pragma once
// The JSON form of a runtime version, as the state record carries it.

#include "core/api/records/runtime_records.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::runtimes {

// A non-finite progress is written as null.
nlohmann::ordered_json runtime_version_json(const RuntimeVersion& entry);

} // namespace wyvel::runtimes
