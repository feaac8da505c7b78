#include "core/runtimes/php/php_version.hpp"

namespace wyvel::runtimes::php {

std::string_view php_version_source_text(PhpVersionSource source) {
    switch (source) {
    case PhpVersionSource::pinned: return "pinned";
    case PhpVersionSource::project_file: return "wyvel.toml";
    case PhpVersionSource::local_project_file: return "wyvel.local.toml";
    case PhpVersionSource::composer: return "composer.json";
    case PhpVersionSource::default_version: return "default";
    }
    return "default";
}

PhpVersionChoice php_version_for_site(PhpState&, const sites::Site& site, const std::string& default_version) {
    if (site.settings.runtime_version) {
        PhpVersionSource source = PhpVersionSource::pinned;
        if (site.project) {
            switch (site.project->merge.php_source) {
            case project::SettingSource::committed: source = PhpVersionSource::project_file; break;
            case project::SettingSource::local: source = PhpVersionSource::local_project_file; break;
            case project::SettingSource::wyvel:
            case project::SettingSource::none: break;
            }
        }
        return {*site.settings.runtime_version, source};
    }
    return {default_version, PhpVersionSource::default_version};
}

} // namespace wyvel::runtimes::php
