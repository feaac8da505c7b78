#include "core/project/setting_source.hpp"

namespace wyvel::project {

std::string_view file_name_text(FileName file) {
    switch (file) {
    case FileName::committed: return "wyvel.toml";
    case FileName::local: return "wyvel.local.toml";
    }
    return "wyvel.toml";
}

std::optional<std::string_view> setting_source_text(SettingSource source) {
    switch (source) {
    case SettingSource::wyvel: return "wyvel";
    case SettingSource::committed: return "wyvel.toml";
    case SettingSource::local: return "wyvel.local.toml";
    case SettingSource::none: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace wyvel::project
