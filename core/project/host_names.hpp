#pragma once
// The name and path rules are client-side text work; the project code keeps its names for them.

#include "core/base/text/host_names.hpp"

namespace wyvel::project {

using wyvel::check_site_name;
using wyvel::docroot_inside_site;
using wyvel::host_label_from_name;
using wyvel::label_for_entry_name;
using wyvel::parked_entry_site;
using wyvel::path_eq_b;
using wyvel::same_folder;
using wyvel::usable_label;

} // namespace wyvel::project
