#include "cli/work/task_command.hpp"

#include "cli/command_site.hpp"
#include "cli/text/task_text.hpp"
#include "core/base/quoting.hpp"
#include "core/base/time.hpp"
#include "core/client/typed.hpp"
#include "core/codec/json_codec.hpp"
#include "core/api/records/task_answers.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>

namespace wyvel::cli {
namespace {

using client::ClientResult;
using Named = std::expected<std::string, std::string>;

Named check_agent_name(std::string_view name) {
    if (tasks::is_you(name)) return std::unexpected(tasks::agent_name("").error());
    return tasks::agent_name(name);
}

Named check_not_chat_name(std::string_view name) {
    if (tasks::is_chat(name)) {
        return std::unexpected(
            "\u201cQuenlo chat\u201d is Quenlo's own chat. Say who you are in `by`, e.g. \"Claude Code\".");
    }
    return check_agent_name(name);
}

bool strict_names() {
    const char* value = std::getenv("CLAUDECODE");
    return value && std::string_view(value) == "1";
}

std::string title_of(const store::Task& task) { return strip_hidden_chars(task.title); }

// From the answer's text, not a parsed value, which would keep the last of a member given twice.
ClientResult<tasks::TaskDetail> read_detail(std::string_view text) {
    auto detail = codec::decode_json<tasks::TaskDetail>(text);
    if (!detail) return std::unexpected(client::ClientError::transport(detail.error().reader_text()));
    return std::move(*detail);
}

std::string pretty(const nlohmann::ordered_json& value) {
    return escape_text_block(value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) + "\n";
}

asio::awaitable<CommandResult> list_tasks(CommandContext context, sites::SiteView site, bool json,
                                          std::uint64_t now) {
    auto board = co_await client::get_record<tasks::SiteTasks>(context.endpoint, "/v1/sites/" + site.id + "/tasks");
    if (!board) co_return std::unexpected(std::move(board.error()));
    if (json) {
        context.console.out(pretty(codec::encode_json(*board)));
        co_return 0;
    }
    std::string out;
    if (board->tasks.empty()) out += fmt::format("{} has no tasks. Add one with: wyvel task add \"…\"\n", site.domain);
    for (const auto& task : board->tasks) out += task_line(task, now) + "\n";
    if (!board->agents) {
        out += fmt::format("\nAI agents can't use these tasks. Turn on {} under Lists agents can use, in Quenlo's Task "
                           "settings.\n",
                           site.domain);
    }
    context.console.out(out);
    co_return 0;
}

asio::awaitable<CommandResult> show_task(CommandContext context, std::string path, bool json, std::uint64_t now) {
    auto text = co_await client::send_for_text(context.endpoint, client::Method::get, std::move(path), std::nullopt);
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto detail = read_detail(*text);
    if (!detail) co_return std::unexpected(std::move(detail.error()));
    context.console.out(json ? pretty(codec::encode_json(*detail)) : task_detail_text(*detail, now));
    co_return 0;
}

// The general list belongs to no site: the daemon takes its name where a site's would go.
asio::awaitable<client::ClientResult<sites::SiteView>> task_list_site(CommandContext context,
                                                                      std::optional<std::string> name) {
    if (name && *name == tasks::general_list) {
        sites::SiteView general;
        general.id = std::string(tasks::general_list);
        general.domain = "General";
        co_return general;
    }
    co_return co_await resolve_command_site(context.endpoint, std::move(name), context.current_folder);
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

} // namespace

Named resolve_task_by(const std::optional<std::string>& by) {
    if (strict_names()) return check_not_chat_name(by.value_or(""));
    if (!by || tasks::is_you(*by)) return std::string("you");
    return check_not_chat_name(*by);
}

Named check_task_name_arg(const std::optional<std::string>& by) { return check_not_chat_name(by.value_or("")); }

std::expected<std::uint64_t, std::string> task_clock_ms(std::chrono::system_clock::time_point at) {
    if (at.time_since_epoch().count() < 0)
        return std::unexpected(std::string("This computer's clock reads a time before 1970, so task claims can't be "
                                           "timed. Set the clock, then try again."));
    return static_cast<std::uint64_t>(to_ms(at));
}

asio::awaitable<CommandResult> run_task_command(Record command, CommandContext context) {
    const auto clock = task_clock_ms(std::chrono::system_clock::now());
    if (!clock) co_return command_error(clock.error());
    const std::uint64_t now = *clock;
    const Record* chosen = command.sub();
    if (!chosen) co_return command_error("Name a task command. Run wyvel task --help.");
    const Record sub = *chosen;
    const std::string& name = sub.name;

    std::string by;
    if (name == "add" || name == "note" || name == "status" || name == "done" || name == "claim") {
        auto named = resolve_task_by(sub.text("by"));
        if (!named) co_return command_error(named.error());
        by = *named;
    } else if (name == "block" || name == "release" || name == "review") {
        auto named = check_task_name_arg(sub.text("by"));
        if (!named) co_return command_error(named.error());
        by = *named;
    }

    auto site = co_await task_list_site(context, sub.text("site"));
    if (!site) co_return std::unexpected(std::move(site.error()));
    const std::string tasks_path = "/v1/sites/" + site->id + "/tasks";
    const std::string id = sub.text("id").value_or("");
    const std::string task_path = tasks_path + "/" + percent_encode_segment(id);

    if (name == "list") co_return co_await list_tasks(std::move(context), std::move(*site), sub.flag("json"), now);
    if (name == "show") co_return co_await show_task(std::move(context), task_path, sub.flag("json"), now);

    std::string path = task_path;
    nlohmann::json body;
    if (name == "add") {
        path = tasks_path;
        body = {{"title", sub.text("title").value_or("")},
                {"notes", sub.text("notes").value_or("")},
                {"priority", sub.text("priority").value_or("normal")},
                {"tags", sub.list("tags")}};
        if (by != "you") body["by"] = by;
    } else if (name == "note") {
        path += "/notes";
        body = {{"by", by}, {"text", sub.text("text").value_or("")}};
    } else if (name == "block") {
        path += "/block";
        body = {{"by", by}, {"reason", sub.text("reason").value_or("")}};
    } else if (name == "release") {
        path += "/release";
        body = {{"by", by}, {"text", text_or_null(sub.text("text"))}};
    } else if (name == "review") {
        path += "/review";
        body = {{"by", by}, {"summary", sub.text("summary").value_or("")}, {"workspace", text_or_null(sub.text("workspace"))}};
    } else if (name == "status") {
        body = {{"status", sub.text("status").value_or("")}, {"by", by}};
    } else if (name == "done") {
        body = {{"done", true}, {"by", by}};
    } else if (name == "claim") {
        path += "/claim";
        const std::uint64_t minutes = sub.number("minutes").value_or(5);
        const std::uint64_t seconds =
            minutes > std::numeric_limits<std::uint64_t>::max() / 60 ? std::numeric_limits<std::uint64_t>::max() : minutes * 60;
        body = {{"by", by}, {"seconds", seconds}};
    } else {
        co_return command_error("Unknown task command " + name + ". Run wyvel task --help.");
    }

    auto task = co_await client::post_record<store::Task>(context.endpoint, std::move(path), std::move(body));
    if (!task) co_return std::unexpected(std::move(task.error()));
    if (name == "add") {
        context.console.out(fmt::format("Added task {} to {}: {}\n", task->id, site->domain, title_of(*task)));
    } else if (name == "note") {
        context.console.out(fmt::format("Added a note to task {}: {}\n", task->id, title_of(*task)));
    } else if (name == "block") {
        context.console.out(fmt::format("Blocked task {}: {}\n", task->id, title_of(*task)));
    } else if (name == "release") {
        context.console.out(fmt::format("Released task {}: {}\n", task->id, title_of(*task)));
    } else if (name == "claim") {
        context.console.out(fmt::format("Claimed task {} for {} min: {}\n", task->id, sub.number("minutes").value_or(5),
                                        title_of(*task)));
    } else {
        context.console.out(task_heading(*task) + "\n");
    }
    co_return 0;
}

} // namespace wyvel::cli
