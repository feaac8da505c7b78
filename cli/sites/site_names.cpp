#include "cli/sites/site_names.hpp"

#include "cli/command_site.hpp"
#include "core/base/quoting.hpp"
#include "core/base/text/host_names.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace wyvel::cli {
namespace {

bool holds(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string alias_listing(const sites::SiteView& site) {
    if (site.aliases.empty()) return site.domain + " has no aliases. Add one with `wyvel alias add NAME`.";
    std::string out = site.domain + " also answers at:";
    for (const auto& alias : site.aliases) out += "\n  " + alias;
    return out;
}

} // namespace

asio::awaitable<CommandResult> run_rename_command(Record command, CommandContext context) {
    auto site = co_await resolve_command_site(context.endpoint, command.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    const std::string name = command.text("name").value_or("");
    nlohmann::json body{{"name", name}};
    auto answer = co_await client::post_value(context.endpoint, site_route(*site, "rename"), std::move(body));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    std::string final_name = site->id;
    if (answer->is_object() && answer->contains("name") && (*answer)["name"].is_string())
        final_name = (*answer)["name"].get<std::string>();
    const std::string address = final_name + "." + site_suffix(*site);
    std::string text;
    if (address == site->domain) {
        text = site->domain + " already has that address";
    } else {
        text = fmt::format("{} is now {}. Its folder is still {}", site->domain, address, site->display_path);
        if (site->share) text += "\nSharing stopped. Share it again with: wyvel share " + final_name;
    }
    context.console.out(text + "\n");
    co_return 0;
}

asio::awaitable<CommandResult> manage_aliases(Record command, CommandContext context) {
    auto site = co_await resolve_command_site(context.endpoint, command.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    // The daemon lists the site's own address first; only the others are aliases.
    std::erase(site->aliases, site->domain);
    auto action = command.text("action");
    if (!action) {
        context.console.out(alias_listing(*site) + "\n");
        co_return 0;
    }
    auto name = command.text("name");
    if (!name) co_return command_error(fmt::format("Name the alias, like `wyvel alias {} legacy`.", *action));
    const std::string suffix = site_suffix(*site);
    auto label = check_site_name(*name, suffix);
    if (!label) co_return command_error(label.error().message());
    const std::string alias = *label + "." + suffix;
    const bool add = *action == "add";
    if (add && (alias == site->domain || holds(site->aliases, alias))) {
        context.console.out(fmt::format("{} already answers at {}\n", site->domain, alias));
        co_return 0;
    }
    if (!add && !holds(site->aliases, alias))
        co_return command_error(fmt::format("{} isn't an alias of {}.", alias, site->domain));

    std::vector<std::string> wanted;
    for (const auto& existing : site->aliases)
        if (existing != alias) wanted.push_back(existing);
    if (add) wanted.push_back(alias);
    nlohmann::json body{{"aliases", wanted}};
    auto answer = co_await client::post_value(context.endpoint, site_route(*site, "aliases"), std::move(body));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (!add) {
        context.console.out(fmt::format("{} no longer answers at {}\n", site->domain, alias));
        co_return 0;
    }
    std::vector<std::string> added;
    if (answer->is_object() && answer->contains("aliases") && (*answer)["aliases"].is_array()) {
        for (const auto& item : (*answer)["aliases"]) {
            if (!item.is_string()) continue;
            std::string full = item.get<std::string>() + "." + suffix;
            if (!holds(site->aliases, full)) added.push_back(std::move(full));
        }
    }
    if (added.empty()) added.push_back(alias);
    context.console.out(fmt::format("{} now also answers at {}\n", site->domain, fmt::join(added, ", ")));
    co_return 0;
}

} // namespace wyvel::cli
