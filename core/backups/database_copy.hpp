#pragma once
// A copy of a database into a new database of the same service: the source is dumped into a
// scratch folder and the dump restored under the new name, through the same checks as any
// restore. Blocks.

#include "core/backups/db_tools.hpp"

#include <filesystem>
#include <string_view>

namespace wyvel::backups {

// `scratch` must not exist yet; the copy makes it (and any missing parents) private and removes
// it with everything in it when the copy ends, whatever the outcome. A failed restore leaves the
// new database as far as it got.
BackupResult<void> copy_database(const ServiceTarget& target, std::string_view source, std::string_view new_name,
                                 const std::filesystem::path& scratch, const RunLimits& limits = {});

} // namespace wyvel::backups
