#pragma once
// A site process's monitor environment: the OpenTelemetry exporter variables and the agent of its
// language (Node through NODE_OPTIONS, Ruby through RUBYOPT, Python through its boot module).

#include "core/monitor/agents/exporter_env.hpp"
#include "core/supervisor/supervisor.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::monitor {

struct SiteProcessFacts {
    std::string site;
    std::filesystem::path folder;
    std::map<std::string, std::string> own_env;  // the site's `env` setting
    bool otel_to_wyvel = false;
    bool no_agent = false;
    bool python = false;  // else a command site
    bool wsgi = false;
    std::string framework;
    std::string command;       // a command site's command line
    bool supports_import = false;  // its Node takes --import (20 or newer)
    bool extra_runtime = false;    // Deno, Bun, FrankenPHP
    bool deno = false;
};

// The command is one of node, npm, npx, pnpm or yarn.
bool is_node_command(std::string_view command);

// What `node --version` printed names a Node that loads the agent with --import: 18.19 and later
// 18s, 20.6 and later 20s, 21 and later.
bool node_supports_import(std::string_view version_output);

// Appends the exporter variables (when the endpoint listens) and the agent's (when the collector
// listens, dumps are captured and the site allows an agent) to the launch's environment; a Python
// site's last argument becomes the agent's boot module.
void add_monitor_env(const engine::Engine& engine, const SiteProcessFacts& facts, supervisor::ProcessLaunch& launch);

// The collector's address and token and the site's name, for any process that runs the site's code;
// none while the collector doesn't listen.
EnvPairs collector_env(const engine::Engine& engine, const std::string& site);

// Writes the Node, Python and Ruby agents under generated/.
Status write_language_agents(const std::filesystem::path& data_dir);

} // namespace wyvel::monitor
