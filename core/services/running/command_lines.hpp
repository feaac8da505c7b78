#pragma once
// How one service runs under the supervisor: program, arguments, environment, working folder,
// stop command and readiness check per kind; plus the small pieces other code reuses (the
// PostgreSQL stop command, the leading arguments of MariaDB's client programs, the quoting of
// a shown command line).

#include "core/services/catalogue.hpp"
#include "core/supervisor/supervisor.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::services {

struct Service;
struct ServiceDirs;
struct LocalCredentials;

// Where and as whom a server runs; both shape its command line.
struct ServerHost {
    std::string_view platform = this_platform;
    // The server process runs with user id 0: MariaDB and MySQL then need to be told so, or
    // they refuse to start.
    bool as_root = false;
};

// The same facts for servers that this process starts as itself.
ServerHost this_server_host();

// How long a database server gets to shut down cleanly before it is ended.
inline constexpr std::chrono::seconds clean_stop_limit{60};
inline constexpr std::chrono::seconds ready_limit{90};

// The supervisor's definition of the service's server. `program` is the program found in the
// install folder (for Reverb the app's `artisan` script); `companion_port` is Mailpit's web port
// or the RustFS console's port and is ignored by other kinds.
supervisor::ProcessLaunch service_process_def(const Service& service, const ServiceDirs& dirs,
                                           const std::filesystem::path& program, std::uint16_t companion_port,
                                           const LocalCredentials& credentials, const ServerHost& host = {});

// The same from the service's parts, for callers that have no `Service` record.
supervisor::ProcessLaunch service_process_def(ServiceKind kind, std::string_view id, std::string_view version,
                                           std::uint16_t port, const std::filesystem::path& data_folder,
                                           const std::filesystem::path& program, std::uint16_t companion_port,
                                           const LocalCredentials& credentials, const ServerHost& host = {});

// The kind whose command line the installed programs take: MariaDB's where this system's
// packages stand in for MySQL, Redis's for Valkey.
ServiceKind command_kind(ServiceKind kind, std::string_view version, std::string_view platform = this_platform);

// `pg_ctl stop -m fast` from PostgreSQL's own program folder, waiting up to 15 s.
std::optional<supervisor::StopCommand> postgres_stop_command(std::string_view platform,
                                                             const std::filesystem::path& program,
                                                             const std::filesystem::path& data_folder);

// A stop that asks the server named in `pid_file` to end (SIGTERM) and waits until it has,
// within `limit`. It refuses (exits non-zero) unless that process's program name is `image`, so
// a stale pid file never ends another process.
supervisor::StopCommand term_and_wait_command(const std::filesystem::path& pid_file, std::string_view image,
                                              std::chrono::seconds limit);

// The socket of a MySQL or MariaDB server: inside its own data folder, never a shared name.
std::filesystem::path mysql_socket_path(ServiceKind kind, const std::filesystem::path& data_folder);
// Where a MySQL or MariaDB server writes its process id.
std::filesystem::path mysql_pid_path(ServiceKind kind, const std::filesystem::path& data_folder);
// The temporary folder of a MySQL or MariaDB server and its set-up, beside its data folder: a
// server starting in a shared one deletes the temporary tables of every other server there.
std::filesystem::path mysql_tmp_path(const std::filesystem::path& data_folder);

// The PROJ data folder PostgreSQL's PostGIS reads: the system's own for a packaged install,
// otherwise share/proj of the install root.
std::filesystem::path proj_data_dir(const std::filesystem::path& program, bool system_install);

// The three arguments that lead every command line of MariaDB's client and dump programs.
std::vector<std::string> mysql_plugin_dir_arg(const std::filesystem::path& client_program);

} // namespace wyvel::services
