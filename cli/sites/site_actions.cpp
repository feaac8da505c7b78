#include "cli/sites/site_actions.hpp"

#include "cli/command_site.hpp"
#include "cli/link/daemon_requests.hpp"
#include "cli/link/state_record.hpp"
#include "core/base/quoting.hpp"
#include "core/base/text/site_address.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace wyvel::cli {
namespace {

struct ActionRow {
    SiteAction action;
    std::string_view verb;
    std::string_view route;
};

constexpr ActionRow action_rows[] = {
    {SiteAction::start, "start", "start"},
    {SiteAction::stop, "stop", "stop"},
    {SiteAction::secure, "secure", "secure"},
    {SiteAction::unsecure, "unsecure", "secure"},
};

const ActionRow& row_of(SiteAction action) {
    return *std::find_if(std::begin(action_rows), std::end(action_rows),
                         [action](const ActionRow& row) { return row.action == action; });
}

nlohmann::json body_of(SiteAction action) {
    switch (action) {
    case SiteAction::secure: return {{"secure", true}};
    case SiteAction::unsecure: return {{"secure", false}};
    case SiteAction::start:
    case SiteAction::stop: break;
    }
    return nlohmann::json::object();
}

std::string done_line(SiteAction action, const sites::SiteView& site) {
    switch (action) {
    case SiteAction::start: return "Started " + site_url(site);
    case SiteAction::stop: return "Stopped " + site.domain;
    case SiteAction::secure: return "Secured: " + (site.secure ? site_url(site) : site_address("https", site.domain, 443));
    case SiteAction::unsecure: return site.domain + " is served over http again";
    }
    return {};
}

} // namespace

asio::awaitable<CommandResult> run_secure_start_stop(Record command, CommandContext context, SiteAction action) {
    auto state = co_await get_state(context.endpoint);
    if (!state) co_return std::unexpected(std::move(state.error()));
    std::vector<sites::SiteView> targets;
    auto add = [&targets](sites::SiteView site) {
        auto same = [&site](const sites::SiteView& t) { return t.id == site.id; };
        if (std::none_of(targets.begin(), targets.end(), same)) targets.push_back(std::move(site));
    };
    const auto names = command.list("sites");
    if (names.empty()) {
        auto site = pick_command_site(state->sites, std::nullopt, context.current_folder);
        if (!site) co_return std::unexpected(std::move(site.error()));
        add(std::move(*site));
    }
    for (const auto& name : names) {
        auto site = pick_command_site(state->sites, name, context.current_folder);
        if (!site) co_return std::unexpected(std::move(site.error()));
        add(std::move(*site));
    }

    const ActionRow& row = row_of(action);
    std::vector<std::string> failed;
    for (const auto& site : targets) {
        auto answer = co_await client::post_value(context.endpoint, site_route(site, row.route), body_of(action));
        if (answer) {
            client::ClientResult<sites::SiteView> now = site;
            // A secured site has a new address, with the HTTPS port.
            if (action == SiteAction::secure) now = co_await resolve_command_site(context.endpoint, site.id, {});
            context.console.out(done_line(action, now ? *now : site) + "\n");
            continue;
        }
        if (targets.size() == 1) co_return std::unexpected(std::move(answer.error()));
        context.console.err(fmt::format("{}: {}\n", site.domain, answer.error().text()));
        failed.push_back(site.domain);
    }
    if (!failed.empty())
        co_return command_error(fmt::format("Couldn't {} {} of {} sites: {}.", row.verb, failed.size(), targets.size(),
                                            fmt::join(failed, ", ")));
    co_return 0;
}

asio::awaitable<CommandResult> secure_sites(Record command, CommandContext context) {
    return run_secure_start_stop(std::move(command), std::move(context), SiteAction::secure);
}
asio::awaitable<CommandResult> unsecure_sites(Record command, CommandContext context) {
    return run_secure_start_stop(std::move(command), std::move(context), SiteAction::unsecure);
}
asio::awaitable<CommandResult> start_sites(Record command, CommandContext context) {
    return run_secure_start_stop(std::move(command), std::move(context), SiteAction::start);
}
asio::awaitable<CommandResult> stop_sites(Record command, CommandContext context) {
    return run_secure_start_stop(std::move(command), std::move(context), SiteAction::stop);
}

} // namespace wyvel::cli
