#pragma once
// Offered updates of installed runtime lines, as the update routes and the command line read them.

#include "core/api/records/runtime_records.hpp"

#include <optional>
#include <string>

namespace wyvel::runtimes {

// An update when `latest` is newer than `installed`.
std::optional<RuntimeUpdate> latest_version(std::string name, std::string version, std::string installed,
                                            std::string latest);

} // namespace wyvel::runtimes
