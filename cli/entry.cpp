#include "cli/entry.hpp"
#include "cli/text/terminal_text.hpp"

#include "cli/args/help.hpp"
#include "cli/args/parse.hpp"
#include "cli/command_tree.hpp"
#include "cli/dispatch.hpp"
#include "cli/traffic/local_tools.hpp"
#include "cli/traffic/mcp_server.hpp"
#include "cli/reference.hpp"
#include "cli/traffic/sendmail_tool.hpp"
#include "core/base/utf8.hpp"
#include "core/client/endpoint.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <system_error>

namespace wyvel::cli {
namespace {

std::filesystem::path current_dir_or_dot() {
    std::error_code failed;
    auto dir = std::filesystem::current_path(failed);
    return failed ? std::filesystem::path(".") : dir;
}

// Runs one handler to its end on a runtime of the calling thread.
CommandResult run_handler(std::function<asio::awaitable<CommandResult>()> body) {
    std::optional<asio::io_context> io;
    try {
        io.emplace(1);
        // Its reactor (epoll, an event fd, a timer fd) is made with the first timer or socket; made
        // here, a runtime that can't be had is said at the start, not as a fault of the command.
        asio::steady_timer reactor(*io);
    } catch (const boost::system::system_error& failed) {
        return command_error("Couldn't start wyvel: " + failed.code().message());
    }
    std::optional<CommandResult> result;
    std::exception_ptr failure;
    asio::co_spawn(*io, std::move(body), [&](std::exception_ptr e, CommandResult r) {
        failure = e;
        if (!e) result = std::move(r);
    });
    io->run();
    if (failure) std::rethrow_exception(failure);
    if (!result) return command_error("the command ended without an outcome");
    return std::move(*result);
}

int finish(const CommandResult& result, const Console& console) {
    if (result) return *result;
    console.err(terminal_wording(result.error().text()) + "\n");
    return 1;
}

} // namespace

Outcome parse_command_line(const std::vector<std::string>& words) {
    const args::Command root = root_command();
    auto parsed = args::parse(root, words);
    if (auto* exit = std::get_if<args::Exit>(&parsed)) return Outcome{exit->code, exit->out, exit->err, std::nullopt};
    auto cli = cli_from_matches(root, std::move(std::get<args::Matches>(parsed)));
    if (!cli) {
        const args::Command fresh = root_command();
        return Outcome{2, "", args::format_error(cli.error().message, args::usage(fresh, fresh.name)), std::nullopt};
    }
    return Outcome{0, "", "", std::move(*cli)};
}

std::string program_name(std::string_view argv0) {
    auto slash = argv0.rfind('/');
    return utf8_lossy(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
}

int run_cli(std::string_view program, const std::vector<std::string>& words, Console console) {
    if (auto sent = run_sendmail_mode(program, words, console)) return *sent;
    if (program == "php" || program == "composer") {
        const bool composer = program == "composer";
        return finish(run_handler([&] { return run_php_tool(words, composer); }), console);
    }
    Outcome parsed = parse_command_line(words);
    if (!parsed.cli) {
        console.out(parsed.out);
        console.err(parsed.err);
        return parsed.code;
    }
    if (parsed.cli->command.name == "docs") {
        console.out(cli_reference(root_command()));
        return 0;
    }
    if (parsed.cli->command.name == "mcp") {
        auto served = serve_mcp(client::daemon_endpoint());
        if (served) return 0;
        console.err(served.error().message() + "\n");
        return 1;
    }
    // Every other command needs the daemon's endpoint, whether or not the daemon runs.
    auto data = client::data_dir();
    auto endpoint = data ? client::socket_path(*data) : std::unexpected(data.error());
    if (!endpoint) {
        console.err(endpoint.error().text() + "\n");
        return 1;
    }
    CommandContext context{*endpoint, current_dir_or_dot(), std::move(console)};
    Record command = std::move(parsed.cli->command);
    auto result = run_handler([&] { return dispatch_command(std::move(command), context); });
    return finish(result, context.console);
}

} // namespace wyvel::cli
