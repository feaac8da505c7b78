#pragma once
// Which catalogue version a request for a service means, and the id a new service instance gets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::sites {

// The version equal to `requested` (trimmed), else the first that continues it after a dot
// ("8.4" picks "8.4.3", never "8.40"); with nothing asked, the first version. None when no
// version fits: the caller then tells the user which exist.
std::optional<std::string> pick_service_version(const std::vector<std::string>& versions,
                                                const std::optional<std::string>& requested);

// "{name}-{version with dots as dashes}", then "-2", "-3", ... while that id is taken.
std::string new_service_id(std::string_view name, std::string_view version, const std::vector<std::string>& taken);

} // namespace wyvel::sites
