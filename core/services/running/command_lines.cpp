#include "core/services/running/command_lines.hpp"

#include "core/ports/service_ports.hpp"
#include "core/services/sites/local_credentials.hpp"
#include "core/services/service_list.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;
using supervisor::ProcessLaunch;
using supervisor::SocketAddress;

constexpr std::string_view loopback = "127.0.0.1";

// B of the server and client command lines: the folder above the program's own folder.
fs::path install_root(const fs::path& program) {
    auto root = program.parent_path().parent_path();
    return root.empty() ? fs::path(".") : root;
}

// Linux arguments are bytes: the path goes as it is, so the server opens exactly this folder.
std::string text_of(const fs::path& path) { return path.native(); }

std::string with_path(std::string_view option, const fs::path& path) { return ports::option_with_path(option, path); }

std::string address(std::uint16_t port) { return std::string(loopback) + ":" + std::to_string(port); }

// The comm name the kernel gives a program: its file name cut to 15 bytes.
std::string image_name(const fs::path& program) { return program.filename().native().substr(0, 15); }

// Ends the server named in the pid file ($1) if its program name is $2, and waits for it; a
// zombie counts as ended, since its parent reaps it only afterwards.
constexpr std::string_view term_and_wait_script =
    "pid=$(head -c 32 -- \"$1\" 2>/dev/null) || exit 1\n"
    "case $pid in ''|*[!0-9]*) exit 1;; esac\n"
    "[ \"$(cat /proc/$pid/comm 2>/dev/null)\" = \"$2\" ] || exit 1\n"
    "kill -TERM \"$pid\" || exit 1\n"
    "while :; do\n"
    "  s=$(cat /proc/$pid/stat 2>/dev/null) || exit 0\n"
    "  case ${s##*) } in Z*|X*) exit 0;; esac\n"
    "  sleep 0.1\n"
    "done\n";

std::vector<std::string> mysql_args(ServiceKind kind, const fs::path& program, const fs::path& data, std::uint16_t port,
                                    const ServerHost& host) {
    auto root = install_root(program);
    std::vector<std::string> args{"--no-defaults", with_path("--basedir", root)};
    if (kind == ServiceKind::mariadb) args.push_back(with_path("--plugin-dir", root / "lib" / "plugin"));
    args.push_back(with_path("--datadir", data));
    args.push_back("--port=" + std::to_string(port));
    args.push_back("--bind-address=127.0.0.1");
    args.push_back(with_path("--socket", mysql_socket_path(kind, data)));
    args.push_back(kind == ServiceKind::mariadb ? "--skip-ssl" : "--mysqlx=OFF");
    // The pid file lets the stop command end the server cleanly.
    args.push_back(with_path("--pid-file", mysql_pid_path(kind, data)));
    args.push_back(with_path("--tmpdir", mysql_tmp_path(data)));
    if (host.as_root) args.push_back("--user=root");
    return args;
}

// What the installed programs (of kind `runs`) are told: arguments, and where a kind needs them
// its environment, readiness check and stop command.
void set_server_command(ProcessLaunch& launch, ServiceKind runs, std::uint16_t port, const fs::path& data_folder,
                        const fs::path& program, std::uint16_t companion_port, const LocalCredentials& credentials,
                        const ServerHost& host) {
    const auto p = std::to_string(port);
    const auto d = text_of(data_folder);
    auto& args = launch.args;
    switch (runs) {
    case ServiceKind::mail:
        args = {"--smtp", address(port), "--listen", address(companion_port), "--database",
                text_of(data_folder / "mailpit.db"), "--smtp-auth-accept-any", "--smtp-auth-allow-insecure",
                "--tags-username", "--disable-version-check", "--max", "2000"};
        break;
    case ServiceKind::mysql:
    case ServiceKind::mariadb:
        args = mysql_args(runs, program, data_folder, port, host);
        launch.stop = term_and_wait_command(mysql_pid_path(runs, data_folder), image_name(program), clean_stop_limit);
        break;
    case ServiceKind::postgres:
        args = {"-D", d, "-p", p, "-c", "listen_addresses=127.0.0.1", "-c", "unix_socket_directories="};
        break;
    case ServiceKind::mongodb:
        args = {"--bind_ip", std::string(loopback), "--port", p, "--dbpath", d, "--setParameter",
                "diagnosticDataCollectionEnabled=false"};
        break;
    case ServiceKind::valkey:
        args = {"--port", p, "--bind", std::string(loopback), "--dir", d, "--daemonize", "no"};
        break;
    case ServiceKind::redis:
        args = {text_of(data_folder / "redis.conf"), "--port", p, "--bind", std::string(loopback), "--protected-mode",
                "yes", "--dir", d, "--daemonize", "no"};
        break;
    case ServiceKind::garnet:
        args = {"--bind", std::string(loopback), "--port", p, "--checkpointdir", d, "--recover"};
        break;
    case ServiceKind::memcached:
        args = {"-l", std::string(loopback), "-p", p, "-U", "0", "-m", "64", "-c", "1024", "-v"};
        // memcached refuses to run as root unless told which user to be.
        if (host.as_root) args.insert(args.end(), {"-u", "root"});
        break;
    case ServiceKind::meilisearch:
        args = {"--http-addr", address(port), "--db-path", text_of(data_folder / "data.ms"), "--dump-dir",
                text_of(data_folder / "dumps"), "--env", "development", "--no-analytics"};
        break;
    case ServiceKind::rustfs:
        // The keys go in the environment: command lines are readable by every local user.
        args = {"server", "--address", address(port), "--console-enable", "--console-address",
                address(companion_port), "."};
        launch.env = {{"RUSTFS_ACCESS_KEY", credentials.services_key},
                    {"RUSTFS_SECRET_KEY", credentials.storage_secret_key}};
        break;
    case ServiceKind::typesense:
        args = ports::typesense_args(data_folder, port);
        launch.env = {{"TYPESENSE_API_KEY", credentials.services_key}};
        launch.ready = supervisor::ReadyHttp{"/health", R"({"ok":true})", SocketAddress{std::string(loopback), port}};
        break;
    case ServiceKind::reverb:
        args = {program.native(), "reverb:start", "--host=127.0.0.1", "--port=" + p, "--hostname=reverb.test",
                "--no-interaction"};
        break;
    }
}

} // namespace

ServerHost this_server_host() { return ServerHost{this_platform, ::geteuid() == 0}; }

ServiceKind command_kind(ServiceKind kind, std::string_view version, std::string_view platform) {
    if (auto system = system_source(kind, version, platform)) return system->runs_as;
    return kind;
}

ProcessLaunch service_process_def(ServiceKind kind, std::string_view id, std::string_view version, std::uint16_t port,
                               const fs::path& data_folder, const fs::path& program, std::uint16_t companion_port,
                               const LocalCredentials& credentials, const ServerHost& host) {
    const auto runs = command_kind(kind, version, host.platform);
    ProcessLaunch launch;
    launch.name = "service:" + std::string(id);
    launch.program = program.native();
    launch.cwd = text_of(data_folder);
    launch.ready = supervisor::ReadyTcp{SocketAddress{std::string(loopback), port}};
    launch.ready_timeout = ready_limit;
    launch.restart_on_exit = true;

    set_server_command(launch, runs, port, data_folder, program, companion_port, credentials, host);

    if (runs == ServiceKind::postgres) {
        launch.stop = postgres_stop_command(host.platform, program, data_folder);
        auto system = system_source(kind, version, host.platform).has_value();
        launch.env.emplace_back("PROJ_DATA", text_of(proj_data_dir(program, system)));
        launch.env.emplace_back("PROJ_NETWORK", "OFF");
    }
    return launch;
}

ProcessLaunch service_process_def(const Service& service, const ServiceDirs& dirs, const fs::path& program,
                               std::uint16_t companion_port, const LocalCredentials& credentials,
                               const ServerHost& host) {
    return service_process_def(service.kind(), service.id, service.version, service.port, dirs.data, program,
                               companion_port, credentials, host);
}

std::optional<supervisor::StopCommand> postgres_stop_command(std::string_view platform, const fs::path& program,
                                                             const fs::path& data_folder) {
    // Every platform stops PostgreSQL with its own fast shutdown: a plain signal would wait for
    // clients, then be cut short by the forced end.
    bool windows = platform == "windows";
    supervisor::StopCommand stop;
    stop.program = (program.parent_path() / (windows ? "pg_ctl.exe" : "pg_ctl")).native();
    stop.args = {"stop", "-D", text_of(data_folder), "-m", "fast", "-w", "-t", "15"};
    stop.timeout = std::chrono::seconds(20);
    stop.child_image = windows ? "postgres.exe" : "postgres";
    return stop;
}

supervisor::StopCommand term_and_wait_command(const fs::path& pid_file, std::string_view image,
                                              std::chrono::seconds limit) {
    supervisor::StopCommand stop;
    stop.program = "/bin/sh";
    // The path and name go as arguments, so nothing outside is ever read as script.
    stop.args = {"-c", std::string(term_and_wait_script), "sh", pid_file.native(), std::string(image)};
    stop.timeout = limit;
    return stop;
}

fs::path mysql_socket_path(ServiceKind kind, const fs::path& data_folder) {
    return data_folder / (std::string(kind_id(kind)) + ".sock");
}

fs::path mysql_pid_path(ServiceKind kind, const fs::path& data_folder) {
    return data_folder / (std::string(kind_id(kind)) + ".pid");
}

fs::path mysql_tmp_path(const fs::path& data_folder) {
    auto folder = data_folder;
    folder += ".tmp";
    return folder;
}

fs::path proj_data_dir(const fs::path& program, bool system_install) {
    // The packaged PostgreSQL links its own share folder, which holds no PROJ data.
    if (system_install) return "/usr/share/proj";
    return ports::proj_data_folder(program);
}

std::vector<std::string> mysql_plugin_dir_arg(const fs::path& client_program) {
    return {"--no-defaults", with_path("--plugin-dir", install_root(client_program) / "lib" / "plugin"),
            "--skip-ssl-verify-server-cert"};
}

} // namespace wyvel::services
