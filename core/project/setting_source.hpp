#pragma once
// Where a site's setting came from, and which project file a record is about. Both travel as
// fixed texts wherever JSON carries them.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::project {

// The two project files of a folder; never absent.
enum class FileName : std::uint8_t { committed = 0, local = 1 };

// "wyvel.toml" or "wyvel.local.toml".
std::string_view file_name_text(FileName file);

// The daemon's own settings for the site, one of the two project files, or nowhere.
enum class SettingSource : std::uint8_t { wyvel = 0, committed = 1, local = 2, none = 255 };

// "wyvel", "wyvel.toml", "wyvel.local.toml"; none for `none`.
std::optional<std::string_view> setting_source_text(SettingSource source);

// The source of a value a project file set: the local file's when `local` holds.
inline SettingSource project_source(bool local) { return local ? SettingSource::local : SettingSource::committed; }

// The writers add one member to an object being built.
void write_setting_source_json(nlohmann::ordered_json& object, std::string_view member, SettingSource source);
// Keys in byte order, which std::map keeps already.
void write_setting_sources_json(nlohmann::ordered_json& object, std::string_view member,
                                const std::map<std::string, SettingSource>& sources);
void write_project_file_kind_json(nlohmann::ordered_json& object, std::string_view member, FileName file);
nlohmann::ordered_json write_file_name_value(FileName file);

} // namespace wyvel::project
