#include "cli/sites/process_commands.hpp"

#include "cli/command_site.hpp"
#include "cli/command_waits.hpp"
#include "cli/text/terminal_text.hpp"
#include "core/base/quoting.hpp"
#include "core/base/time.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::cli {
namespace {

std::string process_route(const sites::SiteView& site, std::string_view id, std::string_view action) {
    return site_route(site, fmt::format("processes/{}/{}", percent_encode_segment(id), action));
}

std::string_view state_word(supervisor::ProcessState state) {
    switch (state) {
    case supervisor::ProcessState::running: return "running";
    case supervisor::ProcessState::starting: return "starting";
    case supervisor::ProcessState::stopped: return "stopped";
    case supervisor::ProcessState::failed: return "failed";
    }
    return "stopped";
}

const supervisor::ProcessView* find_process(const sites::SiteView& site, const std::string& id) {
    auto found = std::find_if(site.processes.begin(), site.processes.end(),
                              [&id](const supervisor::ProcessView& p) { return p.id == id; });
    return found == site.processes.end() ? nullptr : &*found;
}

std::string process_list(const sites::SiteView& site) {
    std::string out;
    if (site.processes.empty()) out = fmt::format("{} has no processes.\n", site.domain);
    for (const auto& process : site.processes)
        out += fmt::format("{:<14} {:<9} {:<15} {}\n", reveal_hidden_chars(process.id), state_word(process.state),
                           process_start_mode_text(process), reveal_hidden_chars(process.command));
    if (!site.suggestions.empty()) {
        out += "\nSuggested:\n";
        for (const auto& suggestion : site.suggestions)
            out += fmt::format("  wyvel process add \"{}\" --name \"{}\"\n", reveal_hidden_chars(suggestion.command),
                               reveal_hidden_chars(suggestion.name));
    }
    return out;
}

asio::awaitable<CommandResult> add_process(Record sub, sites::SiteView site, CommandContext context) {
    const bool once = sub.flag("once");
    const bool on_visit = sub.flag("on_visit");
    nlohmann::json body{{"name", sub.text("name").value_or("")},
                        {"command", sub.text("command").value_or("")},
                        {"keepRunning", !once && !on_visit},
                        {"once", once},
                        {"startOnVisit", on_visit}};
    auto path = site_route(site, "processes");
    auto answer = co_await client::post_value(context.endpoint, std::move(path), std::move(body));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    std::string id;
    if (answer->is_object() && answer->contains("id") && (*answer)["id"].is_string()) id = (*answer)["id"].get<std::string>();
    if (once)
        context.console.out(fmt::format("Added {} to {}. Run it: wyvel process run {}\n", id, site.domain, id));
    else if (on_visit)
        context.console.out(fmt::format("Added {0} to {1}. It starts on the first visit to {1} since Quenlo or the site "
                                        "started.\nStart it now: wyvel process start {0}\n",
                                        id, site.domain));
    else
        context.console.out(fmt::format("Started {} for {}\nLogs: wyvel logs proc:{}:{} -f\n", id, site.domain, site.id, id));
    co_return 0;
}

asio::awaitable<CommandResult> choose_start(Record sub, sites::SiteView site, CommandContext context) {
    const std::string id = sub.text("id").value_or("");
    const std::string when = sub.text("when").value_or("");
    std::vector<std::pair<std::string_view, bool>> steps;
    if (when == "manually") steps = {{"keep", false}, {"visit", false}};
    else if (when == "with-wyvel") steps = {{"keep", true}};
    else steps = {{"visit", true}};
    for (const auto& [action, enabled] : steps) {
        nlohmann::json body{{"enabled", enabled}};
        auto done = co_await client::post_value(context.endpoint, process_route(site, id, action), std::move(body));
        if (!done) co_return std::unexpected(std::move(done.error()));
    }
    const auto* process = find_process(site, id);
    const std::string name = process ? process->name : id;
    if (when == "manually") context.console.out(fmt::format("{} now starts only when you start it.\n", name));
    else if (when == "with-wyvel") context.console.out(fmt::format("{} now starts with Quenlo.\n", name));
    else context.console.out(fmt::format("{} now starts on the first visit to {}.\n", name, site.domain));
    co_return 0;
}

asio::awaitable<CommandResult> run_to_end(Record sub, sites::SiteView site, CommandContext context) {
    const std::string id = sub.text("id").value_or("");
    const auto since = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_ms()));
    auto started = co_await client::post_value(context.endpoint, process_route(site, id, "start"), nlohmann::json::object());
    if (!started) co_return std::unexpected(std::move(started.error()));
    context.console.out(fmt::format("Running {} for {} (wyvel logs proc:{}:{} -f)\n", id, site.domain, site.id, id));
    for (;;) {
        co_await pause_for(process_run_poll_period);
        auto now = co_await resolve_command_site(context.endpoint, site.id, context.current_folder);
        if (!now) co_return std::unexpected(std::move(now.error()));
        const auto* process = find_process(*now, id);
        if (!process) co_return command_error(fmt::format("{} was removed while it ran", id));
        const bool ended = process->state == supervisor::ProcessState::stopped ||
                           process->state == supervisor::ProcessState::failed;
        if (!process->last_run || process->last_run->ended_ms < since || !ended) continue;
        const auto& run = *process->last_run;
        const std::string took = fmt::format("{:.1f} s", static_cast<double>(run.took_ms) / 1000.0);
        switch (run.outcome) {
        case supervisor::Outcome::done: context.console.out(fmt::format("Done in {}.\n", took)); co_return 0;
        case supervisor::Outcome::stopped: context.console.out(fmt::format("Stopped after {}.\n", took)); co_return 130;
        case supervisor::Outcome::failed: break;
        }
        const std::string reason = run.code ? fmt::format("exit status {}", *run.code) : "it was killed";
        context.console.err(fmt::format("Failed after {}: {}\n", took, reason));
        if (!run.message.empty()) context.console.err(run.message + "\n");
        co_return run.code && *run.code != 0 ? *run.code : 1;
    }
}

} // namespace

std::string_view process_start_mode_text(const supervisor::ProcessView& process) {
    if (process.once) return "runs once";
    if (process.keep_running) return "kept running";
    if (process.start_on_visit) return "starts on visit";
    return "";
}

asio::awaitable<CommandResult> manage_processes(Record command, CommandContext context) {
    const Record* sub = command.sub();
    if (!sub) co_return command_error("Name what to do, like `wyvel process list`.");
    auto site = co_await resolve_command_site(context.endpoint, sub->text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    const std::string& name = sub->name;
    if (name == "list") {
        context.console.out(process_list(*site));
        co_return 0;
    }
    if (name == "add") co_return co_await add_process(*sub, std::move(*site), std::move(context));
    if (name == "starts") co_return co_await choose_start(*sub, std::move(*site), std::move(context));
    if (name == "run") co_return co_await run_to_end(*sub, std::move(*site), std::move(context));

    struct ActionLine {
        std::string_view action, line;
    };
    static constexpr ActionLine lines[] = {
        {"start", "Started {} for {}\n"},
        {"stop", "Stopped {} for {}\n"},
        {"restart", "Restarted {} for {}\n"},
        {"remove", "Removed {} from {}\n"},
    };
    for (const auto& row : lines) {
        if (row.action != name) continue;
        const std::string id = sub->text("id").value_or("");
        auto done = co_await client::post_value(context.endpoint, process_route(*site, id, row.action),
                                                nlohmann::json::object());
        if (!done) co_return std::unexpected(std::move(done.error()));
        context.console.out(fmt::format(fmt::runtime(row.line), id, site->domain));
        co_return 0;
    }
    co_return command_error(fmt::format("wyvel process has no subcommand called {}.", name));
}

} // namespace wyvel::cli
