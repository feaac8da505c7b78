#include "cli/sites/runtime_commands.hpp"

#include "cli/command_site.hpp"
#include "cli/link/daemon_requests.hpp"
#include "cli/text/terminal_text.hpp"
#include "cli/text/text_columns.hpp"
#include "core/base/quoting.hpp"

#include <fmt/format.h>

namespace wyvel::cli {
namespace {

asio::awaitable<CommandResult> show_updates(CommandContext context) {
    auto checked = co_await post_for_runtime_updates(context.endpoint);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    std::string out;
    // With checks that failed, nothing newer found isn't the same as up to date.
    if (checked->updates.empty())
        out = checked->errors.empty() ? "Everything installed is up to date.\n"
                                      : "No newer release was found, but not everything could be checked.\n";
    for (const auto& update : checked->updates) {
        std::string change = update.rebuilt ? update.latest + " rebuilt by Quenlo"
                                            : fmt::format("{} → {}", update.installed, update.latest);
        out += fmt::format("{} {} {}\n", update.name, padded(update.version, 6), change);
    }
    context.console.out(out);
    for (const auto& error : checked->errors) context.console.err(fmt::format("Couldn't check {}\n", error));
    co_return 0;
}

asio::awaitable<CommandResult> update_runtime(std::string typed_name, std::string version, CommandContext context) {
    const std::string name = runtime_route_name(typed_name);
    context.console.out(fmt::format("Updating {} {}…\n", name, version));
    auto path = fmt::format("/v1/runtimes/{}/{}/update", percent_encode_segment(name), percent_encode_segment(version));
    auto done = co_await client::post_value(context.endpoint, std::move(path), nlohmann::json::object());
    if (!done) co_return std::unexpected(std::move(done.error()));
    context.console.out(fmt::format("Updated {} {}\n", name, version));
    co_return 0;
}

} // namespace

std::string print_runtime_switch(const std::string& domain, const std::optional<std::string>& runtime_name,
                                 const std::string& kind, const std::string& version) {
    std::string label;
    if (runtime_name && !runtime_name->empty()) label = *runtime_name;
    else if (kind == "python") label = "Python";
    else if (kind == "php") label = "PHP";
    if (label.empty()) return fmt::format("{} now uses {}", domain, version);
    return fmt::format("{} now uses {} {}", domain, label, version);
}

std::string runtime_route_name(const std::string& typed) {
    const std::string lower = ascii_lower(typed);
    if (lower == "go") return "Go";
    if (lower == "php") return "PHP";
    if (lower == "node") return "Node";
    if (lower == "ruby") return "Ruby";
    return typed;
}

asio::awaitable<CommandResult> use_php_version(Record command, CommandContext context) {
    const std::string version = command.text("version").value_or("");
    context.console.out(fmt::format("Switching the default PHP to {} (downloads it if needed)…\n", version));
    nlohmann::json body{{"version", version}};
    auto done = co_await client::post_value(context.endpoint, "/v1/php/default", std::move(body));
    if (!done) co_return std::unexpected(std::move(done.error()));
    context.console.out(fmt::format("PHP {} is now the default\n", version));
    co_return 0;
}

asio::awaitable<CommandResult> isolate_site(Record command, CommandContext context) {
    auto site = co_await resolve_command_site(context.endpoint, command.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    const std::string version = command.text("version").value_or("");
    auto path = site_route(*site, "runtime");
    nlohmann::json body{{"version", version}};
    auto done = co_await client::post_value(context.endpoint, std::move(path), std::move(body));
    if (!done) co_return std::unexpected(std::move(done.error()));
    std::optional<std::string> runtime_name;
    if (site->runtime) runtime_name = site->runtime->name;
    context.console.out(print_runtime_switch(site->domain, runtime_name, site->kind, version) + "\n");
    co_return 0;
}

asio::awaitable<CommandResult> unisolate_site(Record command, CommandContext context) {
    auto site = co_await resolve_command_site(context.endpoint, command.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    auto path = site_route(*site, "runtime");
    nlohmann::json body{{"version", nullptr}};
    auto done = co_await client::post_value(context.endpoint, std::move(path), std::move(body));
    if (!done) co_return std::unexpected(std::move(done.error()));
    context.console.out(fmt::format("{} uses the default version again\n", site->domain));
    co_return 0;
}

asio::awaitable<CommandResult> run_runtime_command(Record command, CommandContext context) {
    const Record* sub = command.sub();
    if (sub && sub->name == "update")
        co_return co_await update_runtime(sub->text("name").value_or(""), sub->text("version").value_or(""),
                                          std::move(context));
    co_return co_await show_updates(std::move(context));
}

} // namespace wyvel::cli
