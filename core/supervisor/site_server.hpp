#pragma once
// Turning a site's own server (a Python application or a command) into a process to supervise.

#include "core/supervisor/supervisor.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::supervisor {

struct PythonServer {
    std::string app; // such as "main:app"
    bool wsgi = false;
};
struct CommandServer {
    std::string line;
    std::string framework; // as detection named it: "Vite", "Laravel Octane", ...
};

struct SiteServer {
    std::string name;
    std::string folder;
    std::variant<std::monostate, PythonServer, CommandServer> server;
    std::map<std::string, std::string> env;
    // The Python runner's arguments for this site, placed before the server's own.
    std::vector<std::string> python_runner_args;
};

struct RuntimePaths {
    std::string path_value;
    std::string ca_bundle;
    std::string python_runner;
};

// The process of the site's server on `port`; nothing for a site without one. A command runs
// through /bin/sh -c with $PORT (and $ADMIN_PORT) filled in, or with the framework's port flags.
std::optional<ProcessLaunch> expand_port_placeholders(const SiteServer& site, std::uint16_t port,
                                                   std::optional<std::uint16_t> admin_port, const RuntimePaths& paths);

// The text with "\n\tdefault_bind 127.0.0.1" after the first global-options placeholder; none
// without a placeholder.
std::optional<std::string> caddyfile_bind_loopback(std::string_view text);

// Writes the Caddyfile an Octane-on-FrankenPHP command needs (bound to loopback) under
// data_dir/generated/octane/<site>/ and returns its path; nothing when none is needed or it
// cannot be made.
std::optional<std::filesystem::path> octane_command(const std::filesystem::path& data_dir, const SiteServer& site);

// The command with its host bindings moved to 127.0.0.1.
std::string host_bind_flags(std::string command);

} // namespace wyvel::supervisor
