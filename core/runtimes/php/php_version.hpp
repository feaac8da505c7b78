#pragma once
// Which PHP line a site runs, and why.

#include "core/runtimes/php/php_layout.hpp"
#include "core/sites/site.hpp"

#include <string>
#include <string_view>

namespace wyvel::runtimes::php {

enum class PhpVersionSource { pinned, project_file, local_project_file, composer, default_version };

// "pinned", "wyvel.toml", "wyvel.local.toml", "composer.json", "default".
std::string_view php_version_source_text(PhpVersionSource source);

struct PhpVersionChoice {
    std::string version;
    PhpVersionSource source = PhpVersionSource::default_version;
};

// The site's own version when it has one (from its settings or its project file), else the
// default. Never fails.
PhpVersionChoice php_version_for_site(PhpState& state, const sites::Site& site, const std::string& default_version);

} // namespace wyvel::runtimes::php
