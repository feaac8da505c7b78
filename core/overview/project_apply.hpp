#pragma once
// Putting a site's project file into effect: the folder trusted when the user asked, the site's own
// settings dropped where the user agreed the file's win, the runtimes it now needs installed, its
// services brought up and its kept processes started.

#include "core/api/bodies/project_bodies.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/project/apply_review.hpp"

#include <memory>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::overview {

// Fails only before anything lasting is done, or when the site or its project file goes away
// between steps; installs, service actions and process starts that fail become `problems`. The
// site is looked up again after each step that changes the settings or the trust store.
asio::awaitable<engine::EngineResult<project::ApplyReport>> apply_project_file(std::shared_ptr<engine::Engine> engine,
                                                                               std::string name, api::ApplyBody body);

} // namespace wyvel::overview
