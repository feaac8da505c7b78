#include "core/config/config.hpp"

namespace wyvel::config {

SiteSettings& site_settings_entry(Config& config, std::string_view site) {
    return config.sites.try_emplace(std::string(site)).first->second;
}

} // namespace wyvel::config
