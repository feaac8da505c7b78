#include "core/project/setting_source.hpp"

#include <nlohmann/json.hpp>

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

namespace {

nlohmann::ordered_json source_value(SettingSource source) {
    auto text = setting_source_text(source);
    if (!text) return nullptr;
    return std::string(*text);
}

} // namespace

void write_setting_source_json(nlohmann::ordered_json& object, std::string_view member, SettingSource source) {
    object[std::string(member)] = source_value(source);
}

void write_setting_sources_json(nlohmann::ordered_json& object, std::string_view member,
                                const std::map<std::string, SettingSource>& sources) {
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    for (const auto& [name, source] : sources) map[name] = source_value(source);
    object[std::string(member)] = std::move(map);
}

void write_project_file_kind_json(nlohmann::ordered_json& object, std::string_view member, FileName file) {
    object[std::string(member)] = write_file_name_value(file);
}

nlohmann::ordered_json write_file_name_value(FileName file) { return std::string(file_name_text(file)); }

} // namespace wyvel::project
