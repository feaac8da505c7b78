#include "cli/sites/env_command.hpp"

#include "cli/command_site.hpp"
#include "core/base/quoting.hpp"

#include <fmt/format.h>

namespace wyvel::cli {
namespace {

// Sets `key` to `value`, or removes it when there is none; the site as it was before.
asio::awaitable<client::ClientResult<sites::SiteView>> set_site_env(CommandContext context, std::string key,
                                                                    std::optional<std::string> value,
                                                                    std::optional<std::string> site_name) {
    auto site = co_await resolve_command_site(context.endpoint, std::move(site_name), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    nlohmann::json body = nlohmann::json::object();
    body["key"] = key;
    body["value"] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    auto path = site_route(*site, "env");
    auto answer = co_await client::post_value(context.endpoint, std::move(path), std::move(body));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::move(*site);
}

} // namespace

asio::awaitable<CommandResult> list_site_env(Record command, CommandContext context) {
    const Record* sub = command.sub();
    if (!sub) co_return command_error("Name what to do: `wyvel env list`, `set` or `unset`.");
    const auto site_name = sub->text("site");
    const auto key = sub->text("key").value_or("");
    if (sub->name == "list") {
        auto site = co_await resolve_command_site(context.endpoint, site_name, context.current_folder);
        if (!site) co_return std::unexpected(std::move(site.error()));
        if (site->env.empty()) {
            context.console.out(fmt::format("{} has no environment variables of its own.\n", site->domain));
            co_return 0;
        }
        std::string out;
        for (const auto& [name, value] : site->env) out += fmt::format("{}={}\n", name, value);
        context.console.out(out);
        co_return 0;
    }
    const bool set = sub->name == "set";
    std::optional<std::string> value;
    if (set) value = sub->text("value");
    auto site = co_await set_site_env(context, key, value, site_name);
    if (!site) co_return std::unexpected(std::move(site.error()));
    context.console.out(set ? fmt::format("Set {} for {}\n", key, site->domain)
                            : fmt::format("Removed {} from {}\n", key, site->domain));
    co_return 0;
}

} // namespace wyvel::cli
