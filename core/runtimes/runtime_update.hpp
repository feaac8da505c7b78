#pragma once
// Whether an installed runtime line has an update to offer.

#include "core/api/records/runtime_records.hpp"

#include <optional>
#include <string>

namespace wyvel::runtimes {

// An update when `latest` is newer than `installed`.
std::optional<RuntimeUpdate> latest_version(std::string name, std::string version, std::string installed,
                                            std::string latest);

} // namespace wyvel::runtimes
