#include "cli/traffic/local_tools.hpp"

#include "cli/link/client_thread.hpp"
#include "core/api/records/runtime_records.hpp"
#include "core/client/endpoint.hpp"
#include "core/client/typed.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

namespace wyvel::cli {
namespace {

namespace fs = std::filesystem;

using Env = std::vector<std::pair<std::string, std::string>>;

std::string current_dir_text() {
    std::error_code failed;
    auto dir = fs::current_path(failed);
    return failed ? std::string(".") : dir.string();
}

// The daemon's pick of what to run in the current folder.
template <class T>
asio::awaitable<client::ClientResult<T>> ask_daemon(std::string route, nlohmann::json body) {
    auto endpoint = client::daemon_endpoint();
    if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
    auto answer = co_await client::post_record<T>(std::move(*endpoint), std::move(route), std::move(body));
    if (!answer && answer.error().kind == client::ClientError::Kind::not_running)
        co_return std::unexpected(client::ClientError::api("Quenlo isn't running. Open Quenlo, then try again."));
    co_return answer;
}

void set_variable(Env& env, const std::string& name, const std::string& value) {
    for (auto& [existing, old] : env)
        if (existing == name) {
            old = value;
            return;
        }
    env.emplace_back(name, value);
}

Env inherited_env() {
    Env env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        env.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return env;
}

// Becomes `program`; comes back only with the reason it couldn't.
std::string replace_process(const std::string& program, const std::vector<std::string>& args, const Env& env) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> lines;
    lines.reserve(env.size());
    for (const auto& [name, value] : env) lines.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& line : lines) envp.push_back(line.data());
    envp.push_back(nullptr);
    // The tool gets the signal dispositions a shell would give it, not this client's.
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    // Whoever started this client ends it when it ends (`wyvel mcp` its Artisan run); an exec
    // from this thread would drop that. No gap: until the exec the first thread still holds it.
    if (const int signal = parent_death_signal(); signal != 0) ::prctl(PR_SET_PDEATHSIG, signal);
    ::execve(program.c_str(), argv.data(), envp.data());
    const int error = errno;
    std::signal(SIGPIPE, SIG_IGN);
    return std::strerror(error);
}

} // namespace

Result<std::string> path_with_prefix(const std::vector<std::string>& prefix, const std::optional<std::string>& inherited) {
    std::vector<std::string> entries = prefix;
    if (inherited) {
        std::size_t start = 0;
        for (;;) {
            auto colon = inherited->find(':', start);
            entries.push_back(inherited->substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].find(':') != std::string::npos)
            return fail(fmt::format("the folder {} holds a \":\", which PATH can't carry", entries[i]));
        if (i > 0) joined += ':';
        joined += entries[i];
    }
    return joined;
}

asio::awaitable<CommandResult> run_php_tool(std::vector<std::string> args, bool composer) {
    nlohmann::json body{{"dir", current_dir_text()}, {"composer", composer}};
    auto run = co_await ask_daemon<runtimes::CliPhp>("/v1/php/cli", std::move(body));
    if (!run) co_return std::unexpected(std::move(run.error()));
    std::vector<std::string> argv{run->binary};
    if (composer) {
        if (!run->composer) co_return command_error("Composer couldn't be downloaded. Check your connection and try again.");
        argv.push_back(*run->composer);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    Env env = inherited_env();
    for (const auto& [name, value] : run->env) set_variable(env, name, value);
    co_return command_error(fmt::format("Couldn't run {}: {}", run->binary, replace_process(run->binary, argv, env)));
}

asio::awaitable<CommandResult> run_node_tool(std::string program, std::vector<std::string> args) {
    nlohmann::json body{{"dir", current_dir_text()}};
    auto run = co_await ask_daemon<runtimes::CliNode>("/v1/node/cli", std::move(body));
    if (!run) co_return std::unexpected(std::move(run.error()));
    const std::string path = (fs::path(run->bin_dir) / program).string();
    Env env = inherited_env();
    std::optional<std::string> inherited;
    if (const char* own = std::getenv("PATH")) inherited = own;
    auto search = path_with_prefix(run->path_prefix, inherited);
    if (!search) co_return command_error("Couldn't put the site's Node first on PATH: " + search.error().message());
    set_variable(env, "PATH", *search);
    for (const auto& [name, value] : run->env) set_variable(env, name, value);
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    co_return command_error(fmt::format("Couldn't run {}: {}", path, replace_process(path, argv, env)));
}

asio::awaitable<CommandResult> run_php_command(Record command, CommandContext) {
    return run_php_tool(command.list("args"), false);
}
asio::awaitable<CommandResult> run_composer_command(Record command, CommandContext) {
    return run_php_tool(command.list("args"), true);
}
asio::awaitable<CommandResult> run_node_command(Record command, CommandContext) {
    return run_node_tool("node", command.list("args"));
}
asio::awaitable<CommandResult> run_npm_command(Record command, CommandContext) {
    return run_node_tool("npm", command.list("args"));
}
asio::awaitable<CommandResult> run_npx_command(Record command, CommandContext) {
    return run_node_tool("npx", command.list("args"));
}

} // namespace wyvel::cli
