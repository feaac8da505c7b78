#pragma once
// The database name rules are client-side text work; the services code keeps its names for them.

#include "core/base/text/database_names.hpp"

namespace wyvel::services {

using wyvel::database_name_for_site;
using wyvel::is_valid_db_name;

} // namespace wyvel::services
