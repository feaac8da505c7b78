#include "core/config/config.hpp"

#include "core/base/boxed_members.hpp"
#include "core/config/ai_settings.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/config/pair_settings.hpp"
#include "core/config/php_settings.hpp"
#include "core/config/service_settings.hpp"
#include "core/config/sharing_settings.hpp"
#include "core/config/site_links.hpp"
#include "core/config/site_settings.hpp"

template class wyvel::base::Boxed<wyvel::config::AiSettings>;
template class wyvel::base::Boxed<wyvel::config::BackupSettings>;
template class wyvel::base::Boxed<wyvel::config::Features>;
template class wyvel::base::Boxed<wyvel::config::MonitorSettings>;
template class wyvel::base::Boxed<wyvel::config::NotificationSettings>;
template class wyvel::base::Boxed<wyvel::config::PairSettings>;
template class wyvel::base::Boxed<wyvel::config::PhpSettings>;
template class wyvel::base::Boxed<wyvel::config::Ports>;
template class wyvel::base::Boxed<wyvel::config::Preferences>;
template class wyvel::base::Boxed<wyvel::config::SharingSettings>;
template class wyvel::base::Boxed<wyvel::config::TaskSettings>;
template class wyvel::base::Boxed<wyvel::config::Webhooks>;
template class wyvel::base::Boxed<wyvel::config::XdebugSettings>;

namespace wyvel::config {

Config::Config() = default;
Config::Config(const Config& other) = default;
Config::Config(Config&& other) noexcept = default;
Config& Config::operator=(const Config& other) = default;
Config& Config::operator=(Config&& other) noexcept = default;
Config::~Config() = default;
bool Config::operator==(const Config& other) const = default;

Config default_config() { return {}; }

SiteSettings& site_settings_entry(Config& config, std::string_view site) {
    return config.sites.try_emplace(std::string(site)).first->second;
}

} // namespace wyvel::config
