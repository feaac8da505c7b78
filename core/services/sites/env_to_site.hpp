#pragma once
// Writing a service's connection variables into a site's .env file, in the names the site's
// framework reads.

#include "core/engine/engine_error.hpp"
#include "core/services/sites/connection_vars.hpp"
#include "core/sites/folders/env_file.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::services {

using sites::max_env_file_bytes;

// Laravel style for "Laravel", "Statamic" and "Laravel Octane", Rails style for "Rails", else the
// generic one.
EnvStyle env_style_for_framework(std::string_view framework);

// `pairs` without REDIS_CLIENT when the old file already gives it a non-empty value: the site's
// own choice of client wins.
EnvVars env_pairs_to_write(EnvVars pairs, const sites::EnvMap& old);

// Sets the service's variables in the site folder's .env (a missing file counts as empty), with
// DB_DATABASE for a named database of a Laravel-style SQL service. The service is checked before
// the site, and both and the database name before the file is read. A .env that can't be read,
// is larger than max_env_file_bytes, isn't UTF-8 or is a link out of the site is refused and left
// as it is. Blocks.
engine::EngineResult<void> env_to_site(std::shared_ptr<engine::Engine> engine, std::string service_id,
                                       std::string site, std::optional<std::string> database);

} // namespace wyvel::services
