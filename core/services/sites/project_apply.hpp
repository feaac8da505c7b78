#pragma once
// Bringing up the services a project file asks for: configured ones started, missing ones added,
// PostGIS added where asked, each outcome one sentence of the apply report.

#include "core/project/apply_review.hpp"
#include "core/project/file/project_file.hpp"

#include <map>
#include <memory>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::services {

// Appends to the report's `services` and `problems` only; never fails as a whole, and nothing is
// undone when a later step fails. Blocks (adding a service saves the settings).
void apply_project(std::shared_ptr<engine::Engine> engine, const std::map<std::string, project::ServiceAsk>& asks,
                   project::ApplyReport& report);

} // namespace wyvel::services
