#pragma once
// The one-click additions a site is offered from what its folder holds: background processes such
// a project usually runs, and one-time set-up steps. Only reads the folder; everything missing or
// unreadable just shortens the lists. All of these block.

#include "core/config/process_def.hpp"
#include "core/api/records/process_records.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::sites {

// (label, command line)
using Offer = std::pair<std::string, std::string>;

std::vector<Offer> suggested_processes(const std::filesystem::path& folder);
std::vector<Offer> setup_steps(const std::filesystem::path& folder);

// The processes (kept running), then the steps (once), leaving out every offer whose exact
// command one of the site's processes already runs.
std::vector<supervisor::SuggestionView> site_suggestions(const std::vector<config::ProcessDef>& configured,
                                                         const std::vector<Offer>& processes,
                                                         const std::vector<Offer>& steps);

// composer.json lists laravel/octane under require or require-dev.
bool octane_in_composer(const std::filesystem::path& folder);

} // namespace wyvel::sites
