#pragma once
// Carrying out the fix of one of a site's overview checks: .env keys written, artisan run, the
// project's services brought up, or the sentence that says what the user has to do instead.

#include "core/api/bodies/change_bodies.hpp"
#include "core/engine/engine_error.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::overview {

// What the fix did, as a sentence or the command's output. NoSite for an unknown site, Invalid
// for an unknown check id and for checks the daemon can't fix. Afterwards the site's overview is
// worked out afresh and clients are told. Blocks (writes .env, runs artisan).
engine::EngineResult<std::string> fix_site_check(std::shared_ptr<engine::Engine> engine, const std::string& name,
                                                 const std::string& id,
                                                 const std::optional<api::CheckAbout>& about);

} // namespace wyvel::overview
