#pragma once
// Where a site's setting came from, and which project file a record is about. Both travel as
// fixed texts wherever JSON carries them.

#include "core/api/records/project_records.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::project {

// "wyvel.toml" or "wyvel.local.toml".
std::string_view file_name_text(FileName file);

// The daemon's own settings for the site, one of the two project files, or nowhere.
enum class SettingSource : std::uint8_t { wyvel = 0, committed = 1, local = 2, none = 255 };

// "wyvel", "wyvel.toml", "wyvel.local.toml"; none for `none`.
std::optional<std::string_view> setting_source_text(SettingSource source);

// The source of a value a project file set: the local file's when `local` holds.
inline SettingSource project_source(bool local) { return local ? SettingSource::local : SettingSource::committed; }

} // namespace wyvel::project
