#include "core/services/running/data_folder.hpp"

#include "core/base/runtime.hpp"
#include "core/platform/files.hpp"
#include "core/ports/service_ports.hpp"
#include "core/services/running/command_lines.hpp"
#include "core/services/running/service_prep.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view redis_config = "# Quenlo's config for this Redis. Changes here are kept. Quenlo also sets\n"
                                          "# the port, the address (127.0.0.1), protected mode and the data folder\n"
                                          "# each time it starts Redis.\n"
                                          "bind 127.0.0.1\n"
                                          "protected-mode yes\n"
                                          "daemonize no\n";

// Settings, not secrets: readable like the user's other config files.
constexpr fs::perms plain_file_mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read;

std::string error_text(const Error& error) { return error.code() ? error.code().message() : error.message(); }

// Whether anything (even a dangling link) has that name; an error other than "not there" is a failure.
Result<bool> entry_present(const fs::path& path) {
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        return fail(Error(ec.message(), ec));
    return !ec && fs::exists(st);
}

Status write_plain_file(const fs::path& path, std::string_view text) {
    if (auto written = platform::write_atomically(path, text); !written) return written;
    std::error_code ec;
    fs::permissions(path, plain_file_mode, fs::perm_options::replace, ec);
    return {};
}

Status create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(Error(ec.message(), ec));
    return {};
}

// Step one, Redis only: its config file, written once and then the user's.
Status ensure_redis_config(const fs::path& data_folder) {
    auto present = entry_present(data_folder / "redis.conf");
    if (!present) return fail(present.error().message());
    if (*present) return {};
    if (auto made = create_folder(data_folder); !made) return made;
    if (auto written = write_plain_file(data_folder / "redis.conf", redis_config); !written)
        return fail("Couldn't write Redis's config file: " + error_text(written.error()));
    return {};
}

fs::path bin_folder(const fs::path& program) {
    auto bin = program.parent_path();
    return bin.empty() ? fs::path(".") : bin;
}

// The set-up run of a SQL kind (by the kind whose programs are installed); none for others.
// Blocks: MariaDB's script is asked where it really lives.
std::optional<platform::SpawnRequest> setup_request(ServiceKind runs, const fs::path& program,
                                                    const fs::path& data_folder, const ServerHost& host) {
    const auto bin = bin_folder(program);
    platform::SpawnRequest request;
    request.cwd = bin.native();
    switch (runs) {
    case ServiceKind::postgres:
        request.program = (bin / "initdb").native();
        request.args = {"-D", data_folder.native(), "-U", "root", "--auth=trust", "-E", "UTF8", "--locale=C"};
        return request;
    case ServiceKind::mysql: {
        auto base = bin.parent_path();
        if (base.empty()) base = bin;
        request.program = program.native();
        request.args = {"--no-defaults", "--initialize-insecure", "--basedir=" + base.native(),
                        "--datadir=" + data_folder.native(),
                        ports::option_with_path("--tmpdir", mysql_tmp_path(data_folder))};
        // mysqld refuses to run as root unless told to.
        if (host.as_root) request.args.push_back("--user=root");
        return request;
    }
    case ServiceKind::mariadb: {
        const auto script = bin / "mariadb-install-db";
        request.program = script.native();
        request.args = {"--no-defaults", "--datadir=" + data_folder.native(), "--auth-root-authentication-method=normal",
                        "--skip-test-db", ports::option_with_path("--tmpdir", mysql_tmp_path(data_folder))};
        // The script finds its server and SQL files from its base folder, which a folder of links
        // doesn't have: the base is where the script really lives (/usr for the packaged one).
        std::error_code ec;
        auto real = fs::canonical(script, ec);
        if (!ec && !real.parent_path().parent_path().empty())
            request.args.push_back("--basedir=" + real.parent_path().parent_path().native());
        if (host.as_root) request.args.push_back("--user=root");
        return request;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

namespace {

asio::awaitable<Status> prepare_data_folder_steps(Service service, fs::path data_folder, fs::path program,
                                                  ServerHost host) {
    const auto kind = service.kind();
    const auto runs = command_kind(kind, service.version, host.platform);
    // Valkey run by this system's Redis takes Redis's command line, which names the file.
    if (runs == ServiceKind::redis) {
        auto work = [data_folder] { return ensure_redis_config(data_folder); };
        auto config = co_await run_blocking(std::move(work));
        if (!config) co_return config;
    }

    auto check = [data_folder] { return entry_present(data_folder / initialized_marker); };
    auto marked = co_await run_blocking(std::move(check));
    if (!marked) co_return fail(marked.error().message());

    const std::string label(service.entry->label);
    // Made at every start: it may have gone with the system's temporary files' clean-ups. Before a
    // first set-up no server uses it, and what an earlier try left there (even another user's
    // folder) would make this try fail the same way.
    if (runs == ServiceKind::mysql || runs == ServiceKind::mariadb) {
        const auto tmp = mysql_tmp_path(data_folder);
        if (!*marked) {
            auto clear = [tmp]() -> Status {
                std::error_code ec;
                fs::remove_all(tmp, ec);
                if (ec && ec != std::errc::no_such_file_or_directory) return fail(Error(ec.message(), ec));
                return {};
            };
            auto cleared = co_await run_blocking(std::move(clear));
            if (!cleared)
                co_return fail(fmt::format("Couldn't clear the temporary folder an earlier try of {} left ({}): {}. "
                                           "Remove that folder, then start {} again.",
                                           label, tmp.string(), error_text(cleared.error()), label));
        }
        auto work = [tmp] { return create_folder(tmp); };
        auto made = co_await run_blocking(std::move(work));
        if (!made) co_return fail(fmt::format("Couldn't create {}'s temporary folder: {}", label, error_text(made.error())));
    }
    if (*marked) co_return Status{};

    auto plan = [runs, program, data_folder, host] { return setup_request(runs, program, data_folder, host); };
    auto request = co_await run_blocking(std::move(plan));
    if (!request) co_return fail(request.error().message());

    if (*request) {
        auto cleared = co_await clear_data_folder(data_folder, label, std::string(service.entry->program), runs);
        if (!cleared) co_return cleared;
        auto reason = co_await run_setup_command(std::move(**request));
        if (reason) co_return fail(fmt::format("Couldn't create the {} data folder: {}", label, *reason));
    } else {
        auto work = [data_folder] { return create_folder(data_folder); };
        auto made = co_await run_blocking(std::move(work));
        if (!made) co_return made;
    }

    auto mark = [data_folder, version = service.version] {
        return write_plain_file(data_folder / initialized_marker, version);
    };
    auto written = co_await run_blocking(std::move(mark));
    if (!written) co_return fail(error_text(written.error()));
    co_return Status{};
}

} // namespace

asio::awaitable<Status> prepare_data_folder(Service service, fs::path data_folder, fs::path program, ServerHost host) {
    const auto runs = command_kind(service.kind(), service.version, host.platform);
    auto prepared = co_await prepare_data_folder_steps(service, data_folder, program, host);
    if (prepared || (runs != ServiceKind::mysql && runs != ServiceKind::mariadb)) co_return prepared;
    // Without the marker no server will use the temporary folder this try made for it; with it, a
    // running server may.
    auto clear = [tmp = mysql_tmp_path(data_folder), marker = data_folder / initialized_marker] {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(marker, ec))) return;
        fs::remove_all(tmp, ec);
    };
    [[maybe_unused]] auto cleared = co_await run_blocking(std::move(clear));
    co_return prepared;
}

} // namespace wyvel::services
