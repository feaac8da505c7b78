#pragma once
// Between the importers and a site's calls: addresses of the site itself become {{site.url}}, a
// source that didn't fit is warned about, and an applied import goes into the collection with the
// per-site limits checked first and every credential kept in the secrets file.

#include "core/calls/import/imported.hpp"
#include "core/engine/engine_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::call_import {

void rewrite_site_addresses(Imported& imported, std::string_view host);

enum class SourceWording { file, folder, calls };
void add_cut_short_warning(Imported& imported, SourceWording wording, bool applying);

// One warning when a call or folder carries a typed password, token, key or cookie.
void warn_about_credentials(Imported& imported);

engine::EngineResult<void> import_into_site_calls(engine::Engine& engine, const std::string& site, Imported imported,
                                                  const std::optional<std::string>& into);

} // namespace wyvel::call_import
