#include "core/overview/env_view.hpp"

#include "core/base/utf8.hpp"
#include "core/config/env_names.hpp"
#include "core/config/site_settings.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/folders/site_files.hpp"
#include "core/sites/site.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::overview {

std::vector<DotenvEntry> dotenv_entries(const sites::EnvMap& env, const std::map<std::string, std::string>& own) {
    std::vector<DotenvEntry> entries;
    for (const auto& [name, value] : env) {
        DotenvEntry entry{name, {}, {}};
        if (auto mine = own.find(name); mine != own.end()) entry.same = mine->second == value;
        // An address with credentials in it is never shown, whatever its name.
        if (config::key_value_showable(name) && value.find('@') == std::string::npos) entry.value = value;
        entries.push_back(std::move(entry));
    }
    return entries;
}

engine::EngineResult<std::vector<DotenvEntry>> site_dotenv_entries(const engine::Engine& engine, const std::string& name) {
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(std::move(site.error()));
    auto text = sites::read_site_env_file(site->folder);
    // A file that isn't UTF-8 text reads as empty rather than as the lines around its bad bytes.
    if (text && !is_utf8(*text)) text.reset();
    return dotenv_entries(sites::parse_env_text(text.value_or("")), site->settings->env);
}

nlohmann::ordered_json dotenv_json(const std::vector<DotenvEntry>& entries) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& entry : entries) {
        nlohmann::ordered_json row{{"key", entry.key}};
        if (entry.value) row["value"] = *entry.value;
        if (entry.same) row["same"] = *entry.same;
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace wyvel::overview
