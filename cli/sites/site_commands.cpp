#include "cli/sites/site_commands.hpp"

#include "cli/command_site.hpp"
#include "cli/link/daemon_requests.hpp"
#include "cli/link/state_record.hpp"
#include "cli/sites/site_list.hpp"
#include "cli/text/terminal_text.hpp"
#include "core/base/quoting.hpp"
#include "core/base/text/site_address.hpp"
#include "core/base/utf8.hpp"
#include "core/platform/files.hpp"
#include "core/base/text/host_names.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace wyvel::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view project_file = "wyvel.toml";

bool has_project_file(const fs::path& folder) {
    std::error_code failed;
    return fs::exists(folder / project_file, failed) && !failed;
}

fs::path folder_argument(const Record& command, const CommandContext& context) {
    auto typed = command.text("path");
    return typed ? fs::path(*typed) : context.current_folder;
}

// The folder as the daemon is sent it: a relative one is relative to where the user typed it, not
// to wherever the daemon was started. "~/" stays for the daemon to expand.
fs::path sent_folder(const fs::path& folder, const CommandContext& context) {
    const std::string text = folder.string();
    if (folder.is_absolute() || text == "~" || text.starts_with("~/")) return folder;
    fs::path joined = (context.current_folder / folder).lexically_normal();
    if (!joined.has_filename() && joined.has_relative_path()) joined = joined.parent_path();
    return joined;
}

// The park hints: committed project files of sites inside the parked folder.
std::string sites_in_folder_hints(const fs::path& folder, const fs::path& current_folder,
                                  const std::vector<sites::SiteView>& sites) {
    const fs::path absolute = folder.is_absolute() ? folder : current_folder / folder;
    std::error_code failed;
    const fs::path canonical = fs::canonical(absolute, failed);
    std::string out;
    for (const auto& site : sites) {
        const fs::path site_folder = expand_home(site.path);
        const bool inside = folder_holds(absolute, site_folder) || (!failed && folder_holds(canonical, site_folder));
        if (!inside || !site.project || !site.project->committed) continue;
        out += fmt::format("{} has {}. Run `wyvel project --site {}` to review it.\n", site.domain, project_file, site.id);
    }
    return out;
}

} // namespace

std::string name_or_folder_name(const std::optional<std::string>& name, const fs::path& folder) {
    if (name) return *name;
    fs::path last = folder.filename();
    if (last.empty()) last = folder.parent_path().filename();  // "/srv/shop/" names shop
    return utf8_lossy(last.string());
}

namespace {

// Why `wyvel forget` changed nothing.
std::string not_parked_text(const fs::path& folder, const std::vector<std::string>& parked) {
    if (parked.empty()) return fmt::format("{} isn't parked, so nothing changed. No folder is parked.", folder.string());
    return fmt::format("{} isn't parked, so nothing changed. Parked folders: {}.", folder.string(), fmt::join(parked, ", "));
}

} // namespace

std::string linked_line(const fs::path& folder, const nlohmann::json& answer) {
    bool secure = false;
    std::string domain;
    if (answer.is_object()) {
        auto u = answer.find("url");
        if (u != answer.end() && u->is_string()) return fmt::format("Linked {} → {}", folder.string(), u->get<std::string>());
        auto s = answer.find("secure");
        if (s != answer.end() && s->is_boolean()) secure = s->get<bool>();
        auto d = answer.find("domain");
        if (d != answer.end() && d->is_string()) domain = d->get<std::string>();
    }
    return fmt::format("Linked {} → {}", folder.string(), site_address(secure, domain, 80, 443));
}

asio::awaitable<CommandResult> show_sites(Record command, CommandContext context) {
    auto state = co_await get_state(context.endpoint);
    if (!state) co_return std::unexpected(std::move(state.error()));
    context.console.out(command.flag("json") ? site_list_json(state->sites) : site_list_text(state->sites));
    co_return 0;
}

asio::awaitable<CommandResult> show_status(Record, CommandContext context) {
    auto state = co_await get_state(context.endpoint);
    if (!state) co_return std::unexpected(std::move(state.error()));
    context.console.out(status_text(*state, context.endpoint));
    co_return 0;
}

asio::awaitable<CommandResult> park_folder(Record command, CommandContext context) {
    const fs::path folder = folder_argument(command, context);
    const fs::path sent = sent_folder(folder, context);
    nlohmann::json body{{"path", sent.string()}};
    auto parked = co_await client::post_value(context.endpoint, "/v1/park", std::move(body));
    if (!parked) co_return std::unexpected(std::move(parked.error()));
    context.console.out(fmt::format("Parked {}. Every folder inside it is now a site:\n", folder.string()));
    auto state = co_await get_state(context.endpoint);
    if (!state) co_return std::unexpected(std::move(state.error()));
    context.console.out(site_list_text(state->sites));
    context.console.out(sites_in_folder_hints(folder, context.current_folder, state->sites));
    co_return 0;
}

asio::awaitable<CommandResult> forget_folder(Record command, CommandContext context) {
    const fs::path folder = folder_argument(command, context);
    // The daemon takes a folder it doesn't park as done; nothing would have stopped.
    auto state = co_await get_state(context.endpoint);
    if (!state) co_return std::unexpected(std::move(state.error()));
    const auto& parked = state->parked_paths;
    auto is_parked = [&parked](const fs::path& path) {
        const fs::path expanded = platform::expand_home_prefix(path.string());
        return std::any_of(parked.begin(), parked.end(), [&expanded](const std::string& p) { return same_path_text(p, expanded); });
    };
    // A folder parked as typed by an older client is still forgotten by that text.
    fs::path asked = sent_folder(folder, context);
    if (!is_parked(asked)) asked = folder;
    if (!is_parked(asked)) co_return command_error(not_parked_text(folder, parked));
    nlohmann::json body{{"path", asked.string()}};
    auto forgot = co_await client::post_value(context.endpoint, "/v1/forget", std::move(body));
    if (!forgot) co_return std::unexpected(std::move(forgot.error()));
    context.console.out(fmt::format("Stopped parking {}\n", folder.string()));
    co_return 0;
}

asio::awaitable<CommandResult> link_folder(Record command, CommandContext context) {
    const fs::path folder = context.current_folder;
    const std::string name = name_or_folder_name(command.text("name"), folder);
    nlohmann::json body{{"name", name}, {"path", folder.string()}};
    auto linked = co_await client::post_value(context.endpoint, "/v1/link", std::move(body));
    if (!linked) co_return std::unexpected(std::move(linked.error()));
    std::string text = linked_line(folder, *linked);
    if (has_project_file(folder)) text += fmt::format("\nThis folder has {}. Run `wyvel project` to review it.", project_file);
    context.console.out(text + "\n");
    co_return 0;
}

asio::awaitable<CommandResult> unlink_site(Record command, CommandContext context) {
    auto site = co_await resolve_command_site(context.endpoint, command.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    auto answer = co_await client::post_value(
        context.endpoint, site_route(*site, "unlink"), nlohmann::json::object());
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // A renamed site of a parked folder gets its folder's name back.
    if (answer->is_object() && answer->contains("domain") && (*answer)["domain"].is_string())
        context.console.out(fmt::format("{} is {} again\n", site->domain, (*answer)["domain"].get<std::string>()));
    else
        context.console.out(fmt::format("Unlinked {}\n", site->domain));
    co_return 0;
}

} // namespace wyvel::cli
