#include "cli/commands.hpp"

#include "cli/link/daemon_requests.hpp"
#include "cli/site_list.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>

namespace wyvel::cli {
namespace {

// What a command printed, or the error it ends with.
using Printed = ClientResult<std::string>;

asio::awaitable<Printed> show_sites(std::filesystem::path endpoint, bool json) {
    auto state = co_await get_state(std::move(endpoint));
    if (!state) co_return std::unexpected(std::move(state.error()));
    co_return json ? site_list_json(state->sites) : site_list_text(state->sites);
}

asio::awaitable<Printed> show_status(std::filesystem::path endpoint) {
    auto state = co_await get_state(std::move(endpoint));
    if (!state) co_return std::unexpected(std::move(state.error()));
    co_return status_text(*state);
}

asio::awaitable<Printed> dispatch(Record command, std::filesystem::path endpoint) {
    if (command.name == "sites") co_return co_await show_sites(std::move(endpoint), command.flag("json"));
    if (command.name == "status") co_return co_await show_status(std::move(endpoint));
    co_return std::unexpected(client::ClientError::api("not available yet"));
}

} // namespace

Outcome run_command(const Cli& cli, const std::filesystem::path& endpoint) {
    asio::io_context io(1);
    std::optional<Printed> printed;
    std::exception_ptr failure;
    auto done = [&](std::exception_ptr e, Printed result) {
        failure = e;
        if (!e) printed = std::move(result);
    };
    asio::co_spawn(io, dispatch(cli.command, endpoint), std::move(done));
    io.run();
    if (failure) std::rethrow_exception(failure);
    Outcome outcome;
    if (!printed || !*printed) {
        outcome.code = 1;
        outcome.err = (printed ? printed->error().text() : std::string("the command ended without an outcome")) + "\n";
        return outcome;
    }
    outcome.out = std::move(**printed);
    return outcome;
}

} // namespace wyvel::cli
