#pragma once
// One PHP script of a site's folder (artisan, mostly) run with the site's PHP line and runtime
// environment under a time limit: quiet, non-interactive, without the monitor's prepend file or
// Xdebug.

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::runtimes::php {

struct ScriptOutput {
    std::string out;
    std::string err;
};

// The environment commands run for the site get: its runtimes first on PATH, the trust bundle,
// WYVEL_SITE, the site's variables, the monitor's Python agent for a Python site while dumps are
// captured, then, for a site PHP serves (Octane too), its PHP line's command-line settings.
std::vector<std::pair<std::string, std::string>> runtime_env_for_site(const engine::Engine& engine,
                                                                      const sites::Site& site,
                                                                      const std::string& php_line);

// Both outputs on exit code 0; otherwise a sentence to show (a failing script's own output,
// trimmed). Installs nothing. Blocks.
std::expected<ScriptOutput, std::string> run_site_php_script(const engine::Engine& engine, const sites::Site& site,
                                                             const std::string& script,
                                                             const std::vector<std::string>& args,
                                                             std::chrono::milliseconds limit);

} // namespace wyvel::runtimes::php
