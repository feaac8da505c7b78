#pragma once
// Which PHP line a site runs, and why: its own version, else a line its composer.json asks for
// when the default doesn't fit, else the default.

#include "core/runtimes/php/php_layout.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::runtimes::php {

enum class PhpVersionSource { pinned, project_file, local_project_file, composer, default_version };

// "pinned", "wyvel.toml", "wyvel.local.toml", "composer.json", "default".
std::string_view php_version_source_text(PhpVersionSource source);

struct PhpVersionChoice {
    std::string version;
    PhpVersionSource source = PhpVersionSource::default_version;
};

// Never fails: what can't be read or understood falls back to the default. The composer choice
// is cached per folder for a moment and while composer.json keeps its modification time.
PhpVersionChoice php_version_for_site(PhpState& state, const sites::Site& site, const std::string& default_version);
// The same with the default from the current settings.
PhpVersionChoice php_version_for_site(const engine::Engine& engine, const sites::Site& site);

// Whether the site runs on the PHP server of `key`, the part of its name after "php:" without an
// instance number ("8.3" or "8.3:debug"). Blocks (may read composer.json).
bool site_uses_php_server(const engine::Engine& engine, std::string_view key, const sites::Site& site);

// The newest of `installed` that the folder's composer constraint surely admits, the preview line
// only when nothing else fits; none without a constraint or a fitting line.
std::optional<std::string> installed_php_for_constraint(const std::filesystem::path& folder,
                                                        const std::vector<std::string>& installed);

} // namespace wyvel::runtimes::php
