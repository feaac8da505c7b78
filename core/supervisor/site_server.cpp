/*
 * Builds the launch description for a site's own server and rewrites commands and Caddyfiles so
 * that they listen on 127.0.0.1. expand_port_placeholders turns a Python application or a shell
 * command into a ProcessLaunch with its arguments, environment and readiness check. octane_command
 * handles one special case by reading the Caddyfile stub in the site's folder, adding a loopback
 * bind and storing the result under the data folder. host_bind_flags works on command text alone.
 */
#include "core/supervisor/site_server.hpp"

#include "core/platform/files.hpp"
#include "core/ports/free_port.hpp"

#include <fmt/format.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace wyvel::supervisor {
namespace {

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::optional<std::string> read_text(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is requested, to tell a file of exactly the limit from a longer
    // one. With a limit of 10, an 11-byte file reads 11 bytes and is refused.
    std::string data(limit + 1, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    if (data.size() > limit) return std::nullopt;
    return data;
}

} // namespace

std::optional<ProcessLaunch> expand_port_placeholders(const SiteServer& site, std::uint16_t port,
                                                   std::optional<std::uint16_t> admin_port, const RuntimePaths& paths) {
    ProcessLaunch launch;
    auto port_text = std::to_string(port);
    if (auto* py = std::get_if<PythonServer>(&site.server)) {
        launch.program = paths.python_runner;
        launch.args = site.python_runner_args;
        for (const char* a : {"--with", "granian[reload]", "granian", "--interface"}) launch.args.emplace_back(a);
        launch.args.emplace_back(py->wsgi ? "wsgi" : "asgi");
        for (const char* a : {"--host", "127.0.0.1", "--port"}) launch.args.emplace_back(a);
        launch.args.push_back(port_text);
        launch.args.emplace_back("--reload");
        launch.args.push_back(py->app);
    } else if (auto* cmd = std::get_if<CommandServer>(&site.server)) {
        std::string line = cmd->line;
        // A command that places the port itself gets no framework flags, even when its framework
        // is known.
        if (line.find("$PORT") != std::string::npos) {
            replace_all(line, "$PORT", port_text);
        } else {
            const auto& f = cmd->framework;
            // The names are compared exactly, so "vite" adds nothing. The bare "--" makes npm hand
            // the flags after it to the script.
            if (f == "Vite" || f == "Astro" || f == "SvelteKit" || f == "TanStack Start")
                line += fmt::format(" -- --port {} --strictPort --host 127.0.0.1", port);
            else if (f == "Nuxt")
                line += fmt::format(" -- --port {} --host 127.0.0.1", port);
            else if (f == "Next.js")
                line += fmt::format(" -- -p {} -H 127.0.0.1", port);
        }
        // "$ADMIN_PORT" does not contain "$PORT", so the replacement above has left it whole. A
        // free port is searched for only when the line needs one and the caller gave none.
        if (line.find("$ADMIN_PORT") != std::string::npos) {
            std::optional<std::uint16_t> admin = admin_port;
            if (!admin) {
                if (auto free = ports::free_local_port()) admin = *free;
            }
            if (admin) replace_all(line, "$ADMIN_PORT", std::to_string(*admin));
        }
        launch.program = "/bin/sh";
        // The whole line is one argument, which leaves splitting and quoting to the shell.
        launch.args = {"-c", line};
    } else {
        return std::nullopt;
    }
    launch.name = "site:" + site.name;
    launch.env = {{"PATH", paths.path_value},
                {"PORT", port_text},
                {"HOST", "127.0.0.1"},
                {"PYTHONUNBUFFERED", "1"},
                {"SSL_CERT_FILE", paths.ca_bundle},
                {"REQUESTS_CA_BUNDLE", paths.ca_bundle},
                {"NODE_EXTRA_CA_CERTS", paths.ca_bundle},
                {"__VITE_ADDITIONAL_SERVER_ALLOWED_HOSTS", ".test"},
                {"FORCE_COLOR", "0"},
                {"WYVEL_SITE", site.name}};
    // The site's variables follow the ten fixed ones, sorted by name because env is a std::map.
    for (const auto& [name, value] : site.env) launch.env.emplace_back(name, value);
    launch.cwd = site.folder;
    // The server counts as ready once its loopback port accepts a connection, and has 180 seconds
    // for that.
    launch.ready = ReadyTcp{{"127.0.0.1", port}};
    launch.ready_timeout = std::chrono::seconds(180);
    return launch;
}

std::optional<std::string> caddyfile_bind_loopback(std::string_view text) {
    constexpr std::string_view placeholder = "{$CADDY_GLOBAL_OPTIONS}";
    const auto at = text.find(placeholder);
    if (at == std::string_view::npos) return std::nullopt;
    const auto end = at + placeholder.size();
    std::string out(text.substr(0, end));
    // The directive goes on a line of its own right after the placeholder. The text after it, with
    // its line endings, is kept as it was.
    out += "\n\tdefault_bind 127.0.0.1";
    out += text.substr(end);
    return out;
}

std::optional<std::filesystem::path> octane_command(const std::filesystem::path& data_dir, const SiteServer& site) {
    auto* cmd = std::get_if<CommandServer>(&site.server);
    // A command that already names a Caddyfile keeps its own.
    if (!cmd || cmd->line.find("--server=frankenphp") == std::string::npos ||
        cmd->line.find("--caddyfile") != std::string::npos)
        return std::nullopt;
    // The site name becomes a folder name: only a plain name may.
    if (site.name.empty() || site.name == "." || site.name == ".." || site.name.find('/') != std::string::npos)
        return std::nullopt;
    auto stub = read_text(std::filesystem::path(site.folder) / "vendor/laravel/octane/src/Commands/stubs/Caddyfile",
                          1024 * 1024);
    if (!stub) return std::nullopt;
    auto bound = caddyfile_bind_loopback(*stub);
    if (!bound) return std::nullopt;
    const auto& content = *bound;
    auto folder = data_dir / "generated" / "octane" / site.name;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::nullopt;
    auto target = folder / "Caddyfile";
    // Reading with the new size as the limit makes a longer file count as different. An identical
    // file is left alone, so its modification time does not change.
    if (read_text(target, content.size()) == content) return target;
    if (!platform::write_atomically(target, content)) return std::nullopt;
    return target;
}

std::string host_bind_flags(std::string command) {
    replace_all(command, "0.0.0.0", "127.0.0.1");
    replace_all(command, "[::]", "127.0.0.1");
    // The quoted forms are replaced whole, quotes included, before the loop below looks for the
    // unquoted ones.
    replace_all(command, "'::'", "127.0.0.1");
    replace_all(command, "\"::\"", "127.0.0.1");
    // Only the bare any-address: "-b ::1" is a real address and must not become "127.0.0.11".
    for (std::string_view flag : {"--host ::", "-b ::"}) {
        for (auto at = command.find(flag); at != std::string::npos; at = command.find(flag, at + 1)) {
            auto end = at + flag.size();
            // The end of the text counts as a space, so a trailing "-b ::" is still rewritten. A
            // hex digit or another colon means the address goes on, as in "::1", and it is
            // skipped.
            char next = end < command.size() ? command[end] : ' ';
            if (std::isxdigit(static_cast<unsigned char>(next)) || next == ':') continue;
            // Only the two colons at the end of the match are replaced, which keeps the flag and
            // its space.
            command.replace(at + flag.size() - 2, 2, "127.0.0.1");
        }
    }
    return command;
}

} // namespace wyvel::supervisor
