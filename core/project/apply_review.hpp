#pragma once
// Guards against a project file's settings changing silently: a process a project file defines
// is changed in the file, not in the app, and Apply replaces exactly what the user reviewed.

#include "core/api/records/project_records.hpp"
#include "core/engine/engine_error.hpp"
#include "core/project/project_merge.hpp"

#include <boost/describe.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::project {


// The user's word for a setting key: "PHP", "Node", "HTTPS", "document root", else the key.
std::string setting_label(std::string_view key);

// Invalid "{name} comes from {file}. Change it there." for a process a project file sets.
std::optional<engine::EngineError> refuse_project_process_change(const std::optional<ProjectMerge>& merge,
                                                                  std::string_view process_id,
                                                                  std::string_view process_name);

// A project conflict (409) naming what changed since the review; none when the keys agree.
std::optional<engine::EngineError> review_project_apply(std::string_view domain, const ProjectMerge& merge,
                                                        std::vector<std::string> current,
                                                        std::vector<std::string> reviewed);

} // namespace wyvel::project
