#include "cli/entry.hpp"

#include "cli/args/help.hpp"
#include "cli/args/parse.hpp"
#include "cli/command_tree.hpp"
#include "cli/commands.hpp"
#include "cli/reference.hpp"
#include "core/client/endpoint.hpp"

namespace wyvel::cli {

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

Outcome run_cli(const std::vector<std::string>& words) {
    Outcome outcome = parse_command_line(words);
    if (!outcome.cli) return outcome;
    if (outcome.cli->command.name == "docs") {
        outcome.out = cli_reference(root_command());
        return outcome;
    }
    // Every other command needs the daemon's endpoint, whether or not the daemon runs.
    auto data = client::data_dir();
    auto endpoint = data ? client::socket_path(*data) : std::unexpected(data.error());
    if (!endpoint) {
        outcome.code = 1;
        outcome.err = endpoint.error().text() + "\n";
        return outcome;
    }
    Outcome ran = run_command(*outcome.cli, *endpoint);
    ran.cli = std::move(outcome.cli);
    return ran;
}

} // namespace wyvel::cli
