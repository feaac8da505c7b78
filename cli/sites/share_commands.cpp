#include "cli/sites/share_commands.hpp"

#include "cli/command_site.hpp"
#include "cli/command_waits.hpp"
#include "cli/link/daemon_requests.hpp"
#include "cli/link/state_record.hpp"
#include "core/base/quoting.hpp"
#include "core/platform/child_process.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

namespace wyvel::cli {
namespace {

// What xdg-open's documented exit statuses mean.
std::string_view xdg_open_reason(std::uint32_t code) {
    switch (code) {
    case 1: return "didn't understand its arguments";
    case 2: return "couldn't find what it was given";
    case 3: return "found no program to open web addresses with";
    case 4: return "couldn't open it";
    default: return "failed";
    }
}

// Hands the address to the desktop's browser and waits for the hand-over, not for the browser. A
// hand-over that doesn't end in time counts as done: some desktops keep it until the browser ends.
asio::awaitable<client::ClientResult<void>> open_in_browser(std::string address) {
    using namespace asio::experimental::awaitable_operators;
    auto failed = [&address](std::string reason) {
        return std::unexpected(client::ClientError::api(
            fmt::format("Couldn't open {} in a browser: {}. Open the address yourself.", address, reason)));
    };
    platform::SpawnRequest request;
    request.program = "xdg-open";
    request.args = {address};
    auto child = platform::spawn_child(request);
    if (!child) co_return failed(fmt::format("xdg-open didn't start ({}); install xdg-utils", child.error().message()));
    auto waited = co_await (platform::wait_child(child->pidfd.get()) || pause_for(open_wait_limit));
    if (waited.index() == 1) {
        platform::kill_process_tree(child->pid);
        co_return client::ClientResult<void>{};
    }
    auto& exit = std::get<0>(waited);
    if (!exit) co_return failed(fmt::format("couldn't wait for xdg-open ({})", exit.error().message()));
    if (exit->signal != 0) co_return failed(fmt::format("xdg-open was ended by signal {}", exit->signal));
    if (exit->code && *exit->code != 0)
        co_return failed(fmt::format("xdg-open {} (exit status {})", xdg_open_reason(*exit->code), *exit->code));
    co_return client::ClientResult<void>{};
}

} // namespace

asio::awaitable<CommandResult> share_site(Record command, CommandContext context) {
    auto site = co_await resolve_command_site(context.endpoint, command.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    auto started = co_await client::post_value(context.endpoint, site_route(*site, "share"), nlohmann::json::object());
    if (!started) co_return std::unexpected(std::move(started.error()));
    context.console.out("Connecting to Cloudflare…\n");
    for (int read = 0; read < share_wait_reads; ++read) {
        auto state = co_await get_state(context.endpoint);
        if (!state) co_return std::unexpected(std::move(state.error()));
        for (const auto& now : state->sites) {
            if (now.id != site->id || !now.share) continue;
            if (now.share->state == "live") {
                context.console.out(fmt::format("Shared at {}\nStop with: wyvel unshare {}\n",
                                                now.share->url.value_or(""), now.id));
                co_return 0;
            }
            if (now.share->state == "failed")
                co_return command_error("Sharing failed: " + now.share->error.value_or(""));
        }
        co_await pause_for(share_wait_period);
    }
    co_return command_error("Cloudflare didn't answer in time. Try again.");
}

asio::awaitable<CommandResult> unshare_site(Record command, CommandContext context) {
    auto site = co_await resolve_command_site(context.endpoint, command.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    const bool shared = site->share.has_value();
    auto done = co_await client::post_value(context.endpoint, site_route(*site, "unshare"), nlohmann::json::object());
    if (!done) co_return std::unexpected(std::move(done.error()));
    context.console.out(shared ? std::string("Sharing stopped\n")
                               : fmt::format("{} isn't shared, so there was nothing to stop.\n", site->domain));
    co_return 0;
}

asio::awaitable<CommandResult> open_site(Record command, CommandContext context) {
    auto site = co_await resolve_command_site(context.endpoint, command.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    auto opened = co_await open_in_browser(site_url(*site));
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return 0;
}

asio::awaitable<CommandResult> print_ca(Record, CommandContext context) {
    auto pem = co_await client::send_for_text(context.endpoint, client::Method::get, "/v1/ca", std::nullopt);
    if (!pem) co_return std::unexpected(std::move(pem.error()));
    context.console.out(*pem);
    co_return 0;
}

} // namespace wyvel::cli
