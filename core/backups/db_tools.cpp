#include "core/backups/db_tools.hpp"

#include "core/backups/dump_scanner.hpp"
#include "core/backups/gzip_reader.hpp"

#include "core/base/quoting.hpp"
#include "core/base/utf8.hpp"
#include "core/platform/files.hpp"
#include "core/services/running/command_lines.hpp"
#include "core/services/sites/database_names.hpp"
#include "core/services/service_list.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cctype>
#include <cstring>
#include <expected>
#include <fstream>
#include <functional>
#include <optional>

namespace wyvel::backups {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t error_window = 65'536;
// What a short client may print before it is stopped (a listing of thousands of names fits).
constexpr std::size_t short_output_cap = 16 * 1024 * 1024;

std::string system_text(int code) { return std::generic_category().message(code); }

services::MongoWireError mongo_unreadable(std::string phrase) {
    return {services::MongoWireError::Kind::protocol, std::move(phrase), 0, 0};
}

// Where the output goes and where the input comes from, for one run of a client.
struct Streams {
    // Takes each chunk of standard output; an error text stops the run with it.
    std::function<std::optional<std::string>(std::string_view)> sink;
    // Fills the next chunk of standard input; an empty chunk is the end, an error says why it can't.
    std::function<std::expected<std::string, std::string>()> source;
};

struct ToolExit {
    int status = 0; // 128 + N for a signal
    std::string out;
    std::string err;
};

// Runs a client under its limit; its whole process group is ended when the limit passes or a
// stream fails, so no grandchild outlives the run.
BackupResult<ToolExit> run_tool(platform::SpawnRequest command, std::string_view label,
                                std::chrono::milliseconds limit, const CancelToken& cancel, Streams streams = {}) {
    const std::string step(label);
    command.pipe_stdin = static_cast<bool>(streams.source);
    auto spawned = platform::spawn_child(command);
    if (!spawned) return std::unexpected(BackupError::step(step, spawned.error().message()));
    auto& child = *spawned;
    for (int fd : {child.out.get(), child.err.get(), child.in.get()}) {
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ToolExit result;
    bool out_open = true;
    bool err_open = true;
    std::optional<std::string> stream_error;
    std::string pending; // input read but not yet written
    bool input_done = !streams.source;
    auto end_child = [&] {
        platform::kill_process_tree(child.pid, std::chrono::milliseconds(2000));
        for (int i = 0; i < 500; ++i) {
            auto r = platform::try_reap(child.pidfd.get());
            if (!r || *r) return;
            pollfd p{child.pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    };
    auto read_out = [&] {
        char buf[65536];
        while (out_open) {
            const auto n = ::read(child.out.get(), buf, sizeof buf);
            if (n > 0) {
                if (streams.sink) {
                    if (!stream_error) stream_error = streams.sink(std::string_view(buf, static_cast<std::size_t>(n)));
                } else if (result.out.size() + static_cast<std::size_t>(n) > short_output_cap) {
                    stream_error = "it printed more than Quenlo reads";
                } else {
                    result.out.append(buf, static_cast<std::size_t>(n));
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            out_open = false;
        }
    };
    auto read_err = [&] {
        char buf[8192];
        while (err_open) {
            const auto n = ::read(child.err.get(), buf, sizeof buf);
            if (n > 0) {
                result.err.append(buf, static_cast<std::size_t>(n));
                if (result.err.size() > error_window) result.err.erase(0, result.err.size() - error_window);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            err_open = false;
        }
    };
    auto write_in = [&] {
        while (!input_done) {
            if (pending.empty()) {
                auto next = streams.source();
                if (!next) {
                    stream_error = "the backup file couldn't be read: " + next.error();
                    input_done = true;
                    break;
                }
                if (next->empty()) {
                    input_done = true;
                    break;
                }
                pending = std::move(*next);
            }
            const auto n = ::write(child.in.get(), pending.data(), pending.size());
            if (n > 0) {
                pending.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            // The client stopped reading (a failing statement): its exit status tells why.
            input_done = true;
        }
        if (input_done) child.in.reset();
    };

    const auto start = Clock::now();
    const auto deadline = start + limit;
    std::optional<platform::ChildExit> ended;
    while (true) {
        if (stream_error) {
            end_child();
            return std::unexpected(BackupError::step(step, *stream_error));
        }
        if (!ended) {
            auto reaped = platform::try_reap(child.pidfd.get());
            if (!reaped) {
                end_child();
                return std::unexpected(BackupError::step(step, reaped.error().message()));
            }
            if (*reaped) ended = **reaped;
        }
        if (ended && !out_open && !err_open) break;
        if (cancel && cancel->load()) {
            end_child();
            return std::unexpected(BackupError::step(step, "its job was canceled, so it was stopped"));
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            end_child();
            return std::unexpected(
                BackupError::step(step, fmt::format("it didn't finish within {}, so it was stopped", limit_words(limit))));
        }
        if (ended) {
            // A descendant may hold a pipe open after the client ended: read what is there, briefly.
            pollfd fds[2] = {{out_open ? child.out.get() : -1, POLLIN, 0}, {err_open ? child.err.get() : -1, POLLIN, 0}};
            ::poll(fds, 2, 50);
            read_out();
            read_err();
            if (Clock::now() - now > std::chrono::seconds(2)) break;
            out_open = out_open && (fds[0].revents & POLLIN);
            err_open = err_open && (fds[1].revents & POLLIN);
            continue;
        }
        const auto wait = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(100));
        pollfd fds[4] = {{child.pidfd.get(), POLLIN, 0},
                         {out_open ? child.out.get() : -1, POLLIN, 0},
                         {err_open ? child.err.get() : -1, POLLIN, 0},
                         {!input_done ? child.in.get() : -1, POLLOUT, 0}};
        ::poll(fds, 4, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        if (fds[1].revents) read_out();
        if (fds[2].revents) read_err();
        if (fds[3].revents) write_in();
    }
    if (stream_error) return std::unexpected(BackupError::step(step, *stream_error));
    result.status = ended->code ? static_cast<int>(*ended->code) : 128 + ended->signal;
    return result;
}

// A short client that must exit 0; its standard output.
BackupResult<std::string> run_client(platform::SpawnRequest command, std::string_view label,
                                     const RunLimits& limits) {
    auto ran = run_tool(std::move(command), label, limits.short_limit, limits.cancel);
    if (!ran) return std::unexpected(std::move(ran.error()));
    if (ran->status != 0) return std::unexpected(BackupError::step(std::string(label), error_tail(ran->err)));
    return utf8_lossy(ran->out);
}

std::string_view dump_program(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::mysql: return "mysqldump";
    case DatabaseEngine::mariadb: return "mariadb-dump";
    case DatabaseEngine::postgres: return "pg_dump";
    case DatabaseEngine::mongodb: return "mongodump";
    }
    return "mysqldump";
}

// MariaDB's packages also serve MySQL services here: its clients answer to MariaDB's names.
std::optional<fs::path> find_client(const ServiceTarget& target, std::string_view program) {
    if (auto found = services::service_binary_path(target.folder, program)) return found;
    if (target.engine == DatabaseEngine::mysql) {
        if (program == "mysql") return services::service_binary_path(target.folder, "mariadb");
        if (program == "mysqldump") return services::service_binary_path(target.folder, "mariadb-dump");
    }
    return std::nullopt;
}

bool is_mariadb_client(const fs::path& program) { return program.filename().string().starts_with("mariadb"); }

// The options that keep a restore script to its one database and away from the shell.
std::vector<std::string> restore_options(const platform::SpawnRequest& client) {
    return {"--default-character-set=utf8mb4", "--binary-mode",
            is_mariadb_client(client.program) ? "--sandbox" : "--system-command=OFF", "--one-database"};
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        at = end + 1;
    }
    return lines;
}

// A dump file that can be restored: a complete gzip stream whose script the dump tool finished,
// or a PostgreSQL custom archive. Checked before the file takes its final name.
std::optional<std::string> dump_file_problem(DatabaseEngine engine, const fs::path& path) {
    if (engine == DatabaseEngine::postgres) {
        std::ifstream in(path, std::ios::binary);
        char magic[5] = {};
        in.read(magic, 5);
        if (in.gcount() != 5 || std::string_view(magic, 5) != "PGDMP") return "the file isn't a PostgreSQL archive";
        return std::nullopt;
    }
    if (engine == DatabaseEngine::mongodb) return std::nullopt;
    gzFile gz = ::gzopen(path.c_str(), "rb");
    if (!gz) return "the file couldn't be opened";
    std::string tail;
    char buf[65536];
    int n = 0;
    while ((n = ::gzread(gz, buf, sizeof buf)) > 0) {
        tail.append(buf, static_cast<std::size_t>(n));
        if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
    }
    int gz_error = 0;
    const char* message = ::gzerror(gz, &gz_error);
    const std::string reason = message ? message : "";
    ::gzclose(gz);
    if (n < 0 || (gz_error != Z_OK && gz_error != Z_STREAM_END)) return "the file isn't a complete gzip stream: " + reason;
    if (tail.find("-- Dump completed") == std::string::npos) return "the dump ended before its last statement";
    return std::nullopt;
}

} // namespace

BackupResult<platform::SpawnRequest> client_command(const ServiceTarget& target, std::string_view program) {
    auto found = find_client(target, program);
    if (!found) return std::unexpected(BackupError::of(BackupError::Kind::missing_client, std::string(program)));
    platform::SpawnRequest command;
    command.program = found->string();
    const auto port = std::to_string(target.port);
    switch (target.engine) {
    case DatabaseEngine::mariadb:
    case DatabaseEngine::mysql:
        if (is_mariadb_client(*found)) command.args = services::mysql_plugin_dir_arg(*found);
        for (auto a : {"-h", "127.0.0.1", "-P"}) command.args.emplace_back(a);
        command.args.push_back(port);
        command.args.insert(command.args.end(), {"-u", "root"});
        break;
    case DatabaseEngine::postgres:
        command.args = {"-h", "127.0.0.1", "-p", port, "-U", "root"};
        command.env.emplace_back("PGCONNECT_TIMEOUT", "10");
        break;
    case DatabaseEngine::mongodb:
        command.args = {fmt::format("--uri=mongodb://127.0.0.1:{}", port)};
        break;
    }
    return command;
}

BackupResult<platform::SpawnRequest> sql_client(const ServiceTarget& target) {
    switch (target.engine) {
    case DatabaseEngine::mysql: return client_command(target, "mysql");
    case DatabaseEngine::mariadb: return client_command(target, "mariadb");
    case DatabaseEngine::postgres: return client_command(target, "psql");
    case DatabaseEngine::mongodb: break;
    }
    return std::unexpected(BackupError::of(BackupError::Kind::no_mongo_client, {}));
}

std::string quote_option_value(std::string_view name) {
    if (name.find('=') == std::string_view::npos) return std::string(name);
    std::string escaped;
    for (char c : name) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '\'') escaped += "\\'";
        else escaped.push_back(c);
    }
    return fmt::format("dbname='{}'", escaped);
}

std::string error_tail(std::string_view bytes) {
    const auto text = utf8_lossy(bytes);
    std::vector<std::string_view> kept;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!trim_unicode_space(line).empty()) kept.push_back(line);
        at = end + 1;
    }
    if (kept.empty()) return "it stopped without saying why";
    if (kept.size() > 6) kept.erase(kept.begin(), kept.end() - 6);
    return fmt::format("{}", fmt::join(kept, "\n"));
}

std::string limit_words(std::chrono::milliseconds limit) {
    const auto s = limit.count() / 1000;
    if (s < 60) return fmt::format("{} seconds", static_cast<float>(limit.count()) / 1000.0f);
    if (s < 3600) return fmt::format("{} minutes", s / 60);
    if (s < 7200) return "an hour";
    return fmt::format("{} hours", s / 3600);
}

BackupResult<void> check_db_name(DatabaseEngine engine, std::string_view name) {
    const bool valid = engine == DatabaseEngine::mongodb ? is_valid_mongodb_name(name) : services::is_valid_db_name(name);
    if (!valid) return std::unexpected(BackupError::of(BackupError::Kind::bad_name, std::string(name)));
    if (is_system_database(engine, name))
        return std::unexpected(BackupError::of(BackupError::Kind::server_owned, std::string(name)));
    return {};
}

services::MongoResult<std::string> listed_database_name(const services::BsonValue& element) {
    const auto* document = std::get_if<services::BsonDocument>(&element.value);
    if (!document) return std::unexpected(mongo_unreadable("a database that isn't a document"));
    const auto* name = document->find("name");
    const auto* text = name ? std::get_if<std::string>(&name->value) : nullptr;
    if (!text) return std::unexpected(mongo_unreadable("a database without a name"));
    return *text;
}

services::MongoResult<std::vector<std::string>> mongo_list_databases(std::uint16_t port) {
    services::BsonDocument command;
    command.add("listDatabases", {std::int32_t{1}}).add("nameOnly", {true});
    auto reply = services::mongo_wire_call(port, "admin", std::move(command));
    if (!reply) return std::unexpected(std::move(reply.error()));
    const auto* databases = reply->find("databases");
    const auto* array = databases ? std::get_if<services::BsonArray>(&databases->value) : nullptr;
    if (!array) return std::unexpected(mongo_unreadable("no list of databases"));
    std::vector<std::string> names;
    for (const auto& element : array->items) {
        auto name = listed_database_name(element);
        if (!name) return std::unexpected(std::move(name.error()));
        names.push_back(std::move(*name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

services::MongoResult<void> mongo_drop_database(std::uint16_t port, std::string_view name) {
    services::BsonDocument command;
    command.add("dropDatabase", {std::int32_t{1}});
    auto reply = services::mongo_wire_call(port, name, std::move(command));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return {};
}

BackupResult<std::vector<std::string>> list_service_databases(const ServiceTarget& target, const RunLimits& limits) {
    constexpr std::string_view label = "Listing databases";
    std::string out;
    if (target.engine == DatabaseEngine::mongodb) {
        auto listed = mongo_list_databases(target.port);
        if (!listed) return std::unexpected(BackupError::step(std::string(label), listed.error().display()));
        out = fmt::format("{}", fmt::join(*listed, "\n"));
    } else {
        auto command = sql_client(target);
        if (!command) return std::unexpected(std::move(command.error()));
        if (target.engine == DatabaseEngine::postgres) {
            command->args.insert(command->args.end(),
                                 {"-d", "postgres", "-tAc",
                                  "SELECT datname FROM pg_database WHERE NOT datistemplate ORDER BY datname"});
        } else {
            command->args.insert(command->args.end(), {"-N", "-B", "-e", "SHOW DATABASES"});
        }
        auto ran = run_client(std::move(*command), label, limits);
        if (!ran) return std::unexpected(std::move(ran.error()));
        out = std::move(*ran);
    }
    std::vector<std::string> names;
    for (const auto& line : lines_of(out)) {
        const auto name = trim_unicode_space(line);
        if (!name.empty() && !is_system_database_name(target.engine, name)) names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

BackupResult<std::optional<std::string>> match_database_name(DatabaseEngine engine,
                                                           const std::vector<std::string>& listed,
                                                           std::string_view wanted) {
    if (auto exact = std::find(listed.begin(), listed.end(), wanted); exact != listed.end()) return *exact;
    // On MySQL and MariaDB a typed name that differs only in case names the one database spelled
    // that way; the other engines' names must match exactly.
    if (engine != DatabaseEngine::mysql && engine != DatabaseEngine::mariadb) return std::nullopt;
    std::vector<std::string> candidates;
    for (const auto& name : listed) {
        if (eq_names(name, wanted)) candidates.push_back(name);
    }
    if (candidates.empty()) return std::nullopt;
    if (candidates.size() == 1) return candidates.front();
    BackupError error = BackupError::of(BackupError::Kind::ambiguous_name, std::string(wanted));
    error.candidates = std::move(candidates);
    return std::unexpected(std::move(error));
}

BackupResult<bool> create_service_database(const ServiceTarget& target, std::string_view name,
                                           const RunLimits& limits) {
    if (auto checked = check_db_name(target.engine, name); !checked) return std::unexpected(std::move(checked.error()));
    auto listed = list_service_databases(target, limits);
    if (!listed) return std::unexpected(std::move(listed.error()));
    auto matched = match_database_name(target.engine, *listed, name);
    if (!matched) return std::unexpected(std::move(matched.error()));
    if (*matched) return false;
    if (target.engine == DatabaseEngine::mongodb)
        return std::unexpected(BackupError::of(BackupError::Kind::mongo_creates_on_write, {}));
    const bool postgres = target.engine == DatabaseEngine::postgres;
    auto command = postgres ? client_command(target, "createdb") : sql_client(target);
    if (!command) return std::unexpected(std::move(command.error()));
    if (postgres) command->args.push_back(std::string(name));
    else command->args.insert(command->args.end(), {"-e", "CREATE DATABASE " + sql_mysql_ident(name)});
    auto made = run_client(std::move(*command), fmt::format("Creating {}", name), limits);
    if (!made) return std::unexpected(std::move(made.error()));
    return true;
}

BackupResult<std::string> resolve_existing_database(const ServiceTarget& target, std::string_view name,
                                                    const RunLimits& limits) {
    if (auto checked = check_db_name(target.engine, name); !checked) return std::unexpected(std::move(checked.error()));
    auto listed = list_service_databases(target, limits);
    if (!listed) return std::unexpected(std::move(listed.error()));
    auto matched = match_database_name(target.engine, *listed, name);
    if (!matched) return std::unexpected(std::move(matched.error()));
    if (!*matched) return std::unexpected(BackupError::of(BackupError::Kind::no_such_database, std::string(name)));
    return std::move(**matched);
}

BackupResult<void> drop_service_database(const ServiceTarget& target, std::string_view exact_name,
                                         const RunLimits& limits) {
    if (auto checked = check_db_name(target.engine, exact_name); !checked)
        return std::unexpected(std::move(checked.error()));
    if (target.engine == DatabaseEngine::mongodb) {
        auto dropped = mongo_drop_database(target.port, exact_name);
        if (!dropped)
            return std::unexpected(BackupError::step(fmt::format("Dropping {}", exact_name), dropped.error().display()));
        return {};
    }
    auto command = sql_client(target);
    if (!command) return std::unexpected(std::move(command.error()));
    if (target.engine == DatabaseEngine::postgres) {
        auto close = *command;
        close.args.insert(close.args.end(),
                          {"-d", "postgres", "-tAc",
                           "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = " +
                               sql_string(exact_name) + " AND pid <> pg_backend_pid()"});
        auto closed = run_client(std::move(close), fmt::format("Closing connections to {}", exact_name), limits);
        if (!closed) return std::unexpected(std::move(closed.error()));
        command = client_command(target, "dropdb");
        if (!command) return std::unexpected(std::move(command.error()));
        command->args.insert(command->args.end(), {"--if-exists", std::string(exact_name)});
    } else {
        command->args.insert(command->args.end(), {"-e", "DROP DATABASE " + sql_mysql_ident(exact_name)});
    }
    auto dropped = run_client(std::move(*command), fmt::format("Dropping {}", exact_name), limits);
    if (!dropped) return std::unexpected(std::move(dropped.error()));
    return {};
}

BackupResult<Backup> dump_database(const ServiceTarget& target, std::string_view service_folder,
                                   std::string_view database, const fs::path& folder, Reason reason,
                                   std::uint64_t now_ms, const RunLimits& limits) {
    const bool valid = target.engine == DatabaseEngine::mongodb ? is_valid_mongodb_name(database)
                                                                 : services::is_valid_db_name(database);
    if (!valid) return std::unexpected(BackupError::of(BackupError::Kind::bad_name, std::string(database)));
    if (service_folder.empty() || service_folder == "." || service_folder == ".." ||
        service_folder.find_first_of("/\\:") != std::string_view::npos)
        return std::unexpected(BackupError::io_error(folder, "the service's name can't be a folder name"));
    const auto service_dir = folder / std::string(service_folder);
    const auto database_dir = service_dir / std::string(database);
    std::error_code ec;
    fs::create_directories(database_dir, ec);
    if (ec) return std::unexpected(BackupError::io_error(database_dir, ec.message()));
    platform::make_private(database_dir, true);
    platform::make_private(service_dir, true);

    const auto created = static_cast<std::int64_t>(now_ms);
    const auto file_name = backup_file_name(created, reason, target.engine);
    const auto final_path = database_dir / file_name;
    const auto temp_path = database_dir / fmt::format(".{}.partial", file_name);
    const auto label = fmt::format("Backing up {}", database);

    auto command = client_command(target, dump_program(target.engine));
    if (!command) return std::unexpected(std::move(command.error()));
    switch (target.engine) {
    case DatabaseEngine::mysql:
    case DatabaseEngine::mariadb:
        command->args.insert(command->args.end(), {"--single-transaction", "--routines", "--triggers", "--events",
                                                   "--hex-blob", "--no-tablespaces", std::string(database)});
        break;
    case DatabaseEngine::postgres:
        command->args.insert(command->args.end(), {"-Fc", "-d", quote_option_value(database)});
        break;
    case DatabaseEngine::mongodb:
        command->args.insert(command->args.end(), {fmt::format("--db={}", database), "--archive", "--gzip"});
        break;
    }

    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(BackupError::io_error(temp_path, system_text(errno)));
    const bool compress = target.engine == DatabaseEngine::mysql || target.engine == DatabaseEngine::mariadb;
    gzFile gz = nullptr;
    int plain_fd = fd;
    if (compress) {
        gz = ::gzdopen(fd, "wb6");
        if (!gz) {
            ::close(fd);
            fs::remove(temp_path, ec);
            return std::unexpected(BackupError::io_error(temp_path, "couldn't start compressing"));
        }
        plain_fd = -1;
    }
    auto discard = [&](BackupError error) -> BackupResult<Backup> {
        if (gz) ::gzclose(gz);
        if (plain_fd >= 0) ::close(plain_fd);
        std::error_code ignored;
        fs::remove(temp_path, ignored);
        return std::unexpected(std::move(error));
    };
    Streams streams;
    // A full disk says so, in the system's words.
    streams.sink = [&](std::string_view chunk) -> std::optional<std::string> {
        if (gz) {
            if (::gzwrite(gz, chunk.data(), static_cast<unsigned>(chunk.size())) == static_cast<int>(chunk.size()))
                return std::nullopt;
            const int saved = errno;
            int code = Z_OK;
            const char* message = ::gzerror(gz, &code);
            if (code == Z_ERRNO) return system_text(saved);
            return std::string(message ? message : "copying its output stopped");
        }
        while (!chunk.empty()) {
            const auto n = ::write(plain_fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return system_text(errno);
            if (n == 0) return std::string("copying its output stopped");
            chunk.remove_prefix(static_cast<std::size_t>(n));
        }
        return std::nullopt;
    };
    auto ran = run_tool(std::move(*command), label, limits.limit, limits.cancel, std::move(streams));
    if (!ran) return discard(std::move(ran.error()));
    if (ran->status != 0) return discard(BackupError::step(label, error_tail(ran->err)));

    // Finish the file on disk before it takes its name.
    if (gz) {
        const int fd_again = ::dup(fd);
        const int closed = ::gzclose(gz);
        gz = nullptr;
        plain_fd = fd_again;
        if (closed != Z_OK) return discard(BackupError::io_error(temp_path, "couldn't finish compressing"));
    }
    if (::fsync(plain_fd) != 0) return discard(BackupError::io_error(temp_path, system_text(errno)));
    ::close(plain_fd);
    plain_fd = -1;
    if (auto problem = dump_file_problem(target.engine, temp_path))
        return discard(BackupError::step(label, *problem));
    if (auto renamed = platform::rename_retrying(temp_path, final_path); !renamed)
        return discard(BackupError::io_error(final_path, renamed.error().message()));
    {
        const int dir = ::open(database_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    Backup backup;
    backup.id = fmt::format("{}/{}/{}", service_folder, database, file_name);
    backup.service = std::string(service_folder);
    backup.database = std::string(database);
    const auto parsed = parse_backup_file_name(file_name);
    backup.created_at_ms = parsed ? static_cast<std::uint64_t>(parsed->created_at_ms) : now_ms;
    backup.size = fs::file_size(final_path, ec);
    if (ec) backup.size = 0;
    backup.engine = target.engine;
    backup.reason = reason;
    return backup;
}

BackupResult<void> check_restore(const ServiceTarget& target, const fs::path& file, DatabaseEngine backup_engine,
                                 std::string_view database, bool own_backup, const RunLimits& limits) {
    if (backup_engine != target.engine) {
        BackupError error = BackupError::of(BackupError::Kind::wrong_engine, {});
        error.engine = backup_engine;
        return std::unexpected(std::move(error));
    }
    if (auto checked = check_db_name(target.engine, database); !checked) return checked;
    if (target.engine != DatabaseEngine::mysql && target.engine != DatabaseEngine::mariadb) return {};
    const std::string_view program = target.engine == DatabaseEngine::mariadb ? "mariadb" : "mysql";
    if (auto passed = check_dump_before_restore(file, program, own_backup); !passed) return passed;
    auto command = client_command(target, program);
    if (!command) return std::unexpected(std::move(command.error()));
    auto options = restore_options(*command);
    command->args.insert(command->args.end(), options.begin(), options.end());
    command->args.insert(command->args.end(), {"-e", "SELECT 1"});
    auto ran = run_client(std::move(*command), "Checking the restore client", limits);
    if (!ran) {
        return std::unexpected(
            BackupError::of(BackupError::Kind::restore_client_refused, std::string(program), ran.error().detail));
    }
    return {};
}

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// mongorestore reports documents it couldn't write in its log and still exits 0.
std::optional<std::uint64_t> count_failed_documents(std::string_view text) {
    constexpr std::string_view marker = " document(s) failed to restore";
    for (const auto& line : lines_of(text)) {
        const auto at = line.find(marker);
        if (at == std::string::npos) continue;
        auto digits = at;
        while (digits > 0 && line[digits - 1] >= '0' && line[digits - 1] <= '9') --digits;
        std::uint64_t count = 0;
        const auto [end, error] = std::from_chars(line.data() + digits, line.data() + at, count);
        if (digits == at || error != std::errc() || end != line.data() + at) continue;
        return count;
    }
    return std::nullopt;
}

BackupResult<void> restore_mongodb(const ServiceTarget& target, const fs::path& file, std::string_view database,
                                   bool replace, const RunLimits& limits) {
    // MongoDB keeps names that differ only in case apart but refuses to hold both, so say it first.
    auto listed = list_service_databases(target, limits);
    if (!listed) return std::unexpected(std::move(listed.error()));
    for (const auto& name : *listed) {
        if (name != database && ascii_iequal(name, database))
            return std::unexpected(BackupError::of(BackupError::Kind::mongo_case_clash, std::string(database), name));
    }
    if (!replace && std::find(listed->begin(), listed->end(), database) != listed->end())
        return std::unexpected(BackupError::of(BackupError::Kind::already_exists, std::string(database)));
    const auto source = file.parent_path().filename().string();
    if (!is_utf8(source) || !is_valid_mongodb_name(source))
        return std::unexpected(BackupError::of(BackupError::Kind::bad_name, is_utf8(source) ? source : std::string()));
    const auto path = file.string();
    if (!is_utf8(path)) return std::unexpected(BackupError::of(BackupError::Kind::path_not_utf8, path));
    if (replace) {
        if (auto dropped = mongo_drop_database(target.port, database); !dropped)
            return std::unexpected(BackupError::step(fmt::format("Dropping {}", database), dropped.error().display()));
    }
    auto restore = client_command(target, "mongorestore");
    if (!restore) return std::unexpected(std::move(restore.error()));
    restore->args.insert(restore->args.end(),
                         {"--gzip", fmt::format("--archive={}", path), fmt::format("--nsInclude={}.*", source)});
    if (source != database) {
        restore->args.push_back(fmt::format("--nsFrom={}.$coll$", source));
        restore->args.push_back(fmt::format("--nsTo={}.$coll$", database));
    }
    const auto label = fmt::format("Restoring {}", database);
    auto ran = run_tool(std::move(*restore), label, limits.limit, limits.cancel);
    if (!ran) return std::unexpected(std::move(ran.error()));
    if (ran->status != 0) return std::unexpected(BackupError::step(label, error_tail(ran->err)));
    if (const auto failed = count_failed_documents(utf8_lossy(ran->err)); failed && *failed > 0)
        return std::unexpected(BackupError::step(
            label, fmt::format("{} {} failed to restore.", *failed, *failed == 1 ? "document" : "documents")));
    return {};
}

} // namespace

BackupResult<void> restore_database(const ServiceTarget& target, const fs::path& file, std::string_view database,
                                    bool replace, const RunLimits& limits) {
    if (auto checked = check_db_name(target.engine, database); !checked) return checked;
    if (target.engine == DatabaseEngine::mongodb) return restore_mongodb(target, file, database, replace, limits);
    if (!replace) {
        auto listed = list_service_databases(target, limits);
        if (!listed) return std::unexpected(std::move(listed.error()));
        // A name two databases answer to is the user's to make exact before anything is taken.
        auto matched = match_database_name(target.engine, *listed, database);
        if (!matched) return std::unexpected(std::move(matched.error()));
        if (*matched) return std::unexpected(BackupError::of(BackupError::Kind::already_exists, std::move(**matched)));
        for (const auto& name : *listed) {
            if (eq_names(name, database)) return std::unexpected(BackupError::of(BackupError::Kind::already_exists, name));
        }
    }
    const auto label = fmt::format("Restoring {}", database);
    const auto creating = fmt::format("Creating {}", database);
    auto created_or = [&](BackupResult<std::string> made) -> BackupResult<void> {
        if (made) return {};
        if (!replace && made.error().kind == BackupError::Kind::step_failed)
            return std::unexpected(BackupError::of(BackupError::Kind::create_failed, std::string(database),
                                                   made.error().detail));
        return std::unexpected(std::move(made.error()));
    };

    if (target.engine == DatabaseEngine::postgres) {
        if (replace) {
            if (auto dropped = drop_service_database(target, database, limits); !dropped) return dropped;
        }
        auto create = client_command(target, "createdb");
        if (!create) return std::unexpected(std::move(create.error()));
        create->args.push_back(std::string(database));
        if (auto made = created_or(run_client(std::move(*create), creating, limits)); !made) return made;
        auto restore = client_command(target, "pg_restore");
        if (!restore) return std::unexpected(std::move(restore.error()));
        restore->args.insert(restore->args.end(),
                             {"--no-owner", "--no-privileges", "-d", quote_option_value(database), file.string()});
        auto ran = run_tool(std::move(*restore), label, limits.limit, limits.cancel);
        if (!ran) return std::unexpected(std::move(ran.error()));
        if (ran->status == 0) return {};
        for (const auto& line : lines_of(utf8_lossy(ran->err))) {
            if ((line.find("extension \"postgis") != std::string::npos && line.find("is not available") != std::string::npos) ||
                (line.find("could not open extension control file") != std::string::npos &&
                 line.find("/postgis") != std::string::npos))
                return std::unexpected(BackupError::of(BackupError::Kind::needs_postgis, {}));
        }
        return std::unexpected(BackupError::step(label, error_tail(ran->err)));
    }

    const std::string_view program = target.engine == DatabaseEngine::mariadb ? "mariadb" : "mysql";
    auto create = client_command(target, program);
    if (!create) return std::unexpected(std::move(create.error()));
    const auto quoted = sql_mysql_ident(database);
    create->args.insert(create->args.end(),
                        {"-e", fmt::format("{}CREATE DATABASE {}", replace ? fmt::format("DROP DATABASE IF EXISTS {}; ", quoted) : "", quoted)});
    if (auto made = created_or(run_client(std::move(*create), creating, limits)); !made) return made;

    // The strict reader: a file that breaks off fails the restore instead of ending it early.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(BackupError::io_error(file, system_text(errno)));
    auto reader = std::make_shared<GzipFileReader>(fd);
    auto client = client_command(target, program);
    if (!client) {
        ::close(fd);
        return std::unexpected(std::move(client.error()));
    }
    auto options = restore_options(*client);
    client->args.insert(client->args.end(), options.begin(), options.end());
    client->args.push_back(std::string(database));
    Streams streams;
    streams.source = [reader]() -> std::expected<std::string, std::string> {
        std::string chunk(65536, '\0');
        auto n = reader->read(chunk.data(), chunk.size());
        if (!n) return std::unexpected(std::move(n.error()));
        chunk.resize(*n);
        return chunk;
    };
    auto ran = run_tool(std::move(*client), label, limits.limit, limits.cancel, std::move(streams));
    reader.reset();
    ::close(fd);
    if (!ran) return std::unexpected(std::move(ran.error()));
    if (ran->status != 0) return std::unexpected(BackupError::step(label, error_tail(ran->err)));
    return {};
}

} // namespace wyvel::backups
