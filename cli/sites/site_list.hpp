#pragma once
// The two read-only overviews drawn from one fetch of the daemon's state: `wyvel sites` and
// `wyvel status`.

#include "core/api/records/site_records.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace wyvel::cli {

struct WyvelState;

// The site table, one line a site; a line of advice when there are none.
std::string site_list_text(const std::vector<sites::SiteView>& sites);

// The sites as a JSON array in the daemon's member order, two-space indented, with a newline.
std::string site_list_json(const std::vector<sites::SiteView>& sites);

// The core services, the default PHP line and the number of sites; then, while set-up is needed,
// what is missing and how to add it on Linux. `socket` is the daemon's, for the command that
// tells it the authority is trusted.
std::string status_text(const WyvelState& state, const std::filesystem::path& socket = {});

} // namespace wyvel::cli
