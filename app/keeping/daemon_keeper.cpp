#include "app/keeping/daemon_keeper.hpp"

#include "core/client/data_folders.hpp"
#include "core/client/endpoint.hpp"
#include "core/client/exchange.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace wyvel::app {
namespace {

namespace fs = std::filesystem;

asio::awaitable<std::optional<nlohmann::json>> health(fs::path endpoint) {
    auto answer = co_await client::send_daemon_request(endpoint, client::Method::get, "/v1/health", std::nullopt);
    if (!answer) co_return std::nullopt;
    co_return std::move(*answer);
}

// Started in a session of its own with no terminal, output to the log; the app lets go of it once
// it answers.
std::expected<pid_t, std::string> spawn_daemon(const fs::path& program, int log_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected("Couldn't start wyveld: " + std::string(std::strerror(rc)));
    return pid;
}

bool has_ended(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

std::optional<fs::path> program_beside_app(std::string_view name) {
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.has_parent_path()) return std::nullopt;
    auto program = self.parent_path() / name;
    if (!fs::is_regular_file(program, ec)) return std::nullopt;
    return program;
}

std::optional<fs::path> daemon_exe_path() { return program_beside_app("wyveld"); }

std::expected<KeeperOptions, std::string> keeper_options() {
    auto data = client::data_dir();
    if (!data) return std::unexpected(data.error().text());
    auto endpoint = client::socket_path(*data);
    if (!endpoint) return std::unexpected(endpoint.error().text());
    return KeeperOptions{.endpoint = *endpoint, .data_dir = *data, .program = daemon_exe_path(),
                         .version = QUENLO_VERSION};
}

asio::awaitable<std::expected<void, std::string>> ensure_daemon(KeeperOptions options) {
    auto answer = co_await health(options.endpoint);
    if (answer) {
        const auto* version = answer->is_object() && answer->contains("version") ? &(*answer)["version"] : nullptr;
        if (!version || !version->is_string() || version->get<std::string>() == options.version) co_return std::expected<void, std::string>{};
        (void)co_await client::send_daemon_request(options.endpoint, client::Method::post, "/v1/shutdown",
                                                   nlohmann::json::object());
        for (int i = 0; i < options.stop_checks; ++i) {
            if (!co_await health(options.endpoint)) break;
            co_await sleep_for(options.check_every);
        }
    }
    if (!options.program) co_return std::unexpected(std::string("Couldn't find wyveld next to the app"));
    if (auto made = client::create_engine_folders(options.data_dir); !made) co_return std::unexpected(made.error().text());
    const fs::path log_path = options.data_dir / "logs" / "wyveld.log";
    int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) co_return std::unexpected(fmt::format("`{}`: {}", log_path.string(), std::strerror(errno)));
    auto started = spawn_daemon(*options.program, log_fd);
    if (!started) {
        ::close(log_fd);
        co_return std::unexpected(started.error());
    }
    pid_t pid = *started;
    for (int i = 0; i < options.start_checks; ++i) {
        if (co_await health(options.endpoint)) {
            ::close(log_fd);
            // The daemon lives on by itself; only its exit status is collected, so it leaves no zombie.
            std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
            co_return std::expected<void, std::string>{};
        }
        if (has_ended(pid)) {
            auto again = spawn_daemon(*options.program, log_fd);
            if (!again) {
                ::close(log_fd);
                co_return std::unexpected(again.error());
            }
            pid = *again;
        }
        co_await sleep_for(options.check_every);
    }
    ::close(log_fd);
    // Let go of it as of one that answered, so a late exit leaves no zombie behind.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    co_return std::unexpected(std::string("wyveld didn't start. Its log is in Quenlo's logs folder."));
}

} // namespace wyvel::app
