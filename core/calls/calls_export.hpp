#pragma once
// A site's calls handed out of Quenlo: as one HTTP request file (.http) that editors and HTTP
// clients read, with what that form can't carry named in comments; or written into a folder in
// the project-folder layout without tying the folder to the site.

#include "core/calls/call_records.hpp"
#include "core/engine/engine_error.hpp"

#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::calls {

// "\n", " ", "#", "&", "+" and "=" escaped; everything else as it is.
std::string percent_encode_query_part(std::string_view text);

// Texts are written as stored, variables untouched; never fails.
std::string export_calls_file(const SiteCalls& collection);

// Blocks (the project folder may be read first).
engine::EngineResult<std::string> export_site_calls(engine::Engine& engine, const std::string& site);
// Refuses a folder whose collection.yml already names a site. Blocks.
engine::EngineResult<void> export_site_calls_to_folder(engine::Engine& engine, const std::string& site,
                                                       const std::string& path);

} // namespace wyvel::calls
