#pragma once
// Why a PHP extension a project requires is missing, and what the user can do about it.

#include <set>
#include <string>
#include <string_view>

namespace wyvel::running {

enum class ExtensionAvailability { turn_on, not_on_platform, needs_update, not_in_build, not_loaded };

// `build` is the set of extensions the current build of `php_version` carries on `platform`.
// Names, platform and version compare exactly.
ExtensionAvailability php_extension_availability(std::string_view platform, std::string_view extension,
                                                 std::string_view php_version, const std::set<std::string>& build);

} // namespace wyvel::running
