// The task tools: a site's task board as an agent works through it.
#include "core/agent_tools/agent_task_lists.hpp"
#include "core/agent_tools/dispatcher.hpp"
#include "core/agent_tools/families.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace wyvel::agent_tools {
namespace {

constexpr std::array<std::string_view, 10> task_names = {"tasks_list",  "task_get",   "task_add",    "task_claim",
                                                         "task_note",   "task_block", "task_release", "task_review",
                                                         "task_update", "task_done"};

ArgResult<std::optional<std::string>> task_status_arg(const json& args) {
    const json& value = arg(args, "status");
    if (value.is_null()) return std::optional<std::string>();
    if (value.is_string()) {
        std::string status(trim_unicode_space(value.get<std::string>()));
        if (status.empty()) return std::optional<std::string>();
        for (std::string_view known : {"todo", "doing", "review", "done", "open"})
            if (status == known) return std::optional<std::string>(status);
    }
    return std::unexpected(fmt::format("status must be todo, doing, review, done or open, not {}.", compact(value)));
}

ArgResult<std::string> task_id_arg(const json& args) {
    const json& value = arg(args, "id");
    std::string id;
    if (value.is_string()) id = trim_unicode_space(value.get<std::string>());
    else if (value.is_number()) id = value.dump();
    if (id.empty() || id.size() > 20 || !std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; }))
        return std::unexpected(fmt::format("{} isn't a task id. Use one that tasks_list shows, like 3.", quoted_form(id)));
    return id;
}

ArgResult<json> task_body_args(const json& args, std::initializer_list<std::string_view> names) {
    json body = json::object();
    for (std::string_view name : names) {
        const json& value = arg(args, name);
        if (value.is_null()) continue;
        if (name == "priority") {
            if (!(value == "high" || value == "normal" || value == "low"))
                return std::unexpected(fmt::format("priority must be high, normal or low, not {}.", compact(value)));
        } else if (name == "tags") {
            auto tags = string_list_arg(value, "tags must be a list of words, e.g. [\"cart\"].");
            if (!tags) return std::unexpected(tags.error());
        } else if (!value.is_string()) {
            return std::unexpected(fmt::format("{} must be text, not {}.", name, compact(value)));
        }
        body[std::string(name)] = value;
    }
    return body;
}

asio::awaitable<ArgResult<json>> task_board_for_agents(ToolHost host, std::string list) {
    std::string board_path = "/v1/sites/" + list + "/tasks";
    auto board = co_await host.get(std::move(board_path));
    if (!board) co_return std::unexpected(board.error().text());
    if (board->is_object() && board->contains("agents") && (*board)["agents"] == false) {
        std::string shown = list == "@general" ? "General" : list + ".test";
        co_return std::unexpected(fmt::format(
            "AI agents can't use {0}'s tasks. Turn on {0} under Lists agents can use, in Quenlo's Task settings.", shown));
    }
    co_return std::move(*board);
}

asio::awaitable<ToolResult> tasks_list(ToolHost host, json args) {
    auto filter = task_status_arg(args);
    if (!filter) co_return std::unexpected(filter.error());
    if (!trim_unicode_space(text_arg(args, "site")).empty()) {
        auto list = site_arg(args);
        if (!list) co_return std::unexpected(list.error());
        auto board = co_await task_board_for_agents(host, *list);
        if (!board) co_return std::unexpected(board.error());
        filter_list_tasks(*board, *filter);
        co_return pretty(*board);
    }
    std::string answer_path = "/v1/tasks";
    auto answer = co_await host.get(std::move(answer_path));
    if (!answer) co_return request_failed(answer.error());
    json boards = json::array();
    for (auto& list : agent_task_lists(*answer, *filter)) boards.push_back(std::move(list));
    co_return pretty(boards);
}

} // namespace

bool is_task_tool(std::string_view name) { return std::ranges::find(task_names, name) != task_names.end(); }

asio::awaitable<ToolResult> call_task_tool(ToolHost host, std::string name, json args) {
    if (!is_task_tool(name)) co_return std::unexpected("Unknown tool " + name);
    if (name == "tasks_list") co_return co_await tasks_list(std::move(host), std::move(args));
    auto list = site_arg(args);
    if (!list) co_return std::unexpected(list.error());
    const std::string tasks = "/v1/sites/" + *list + "/tasks";
    if (name == "task_add") {
        std::string by = "Coding agent";
        const json& given = arg(args, "by");
        if (host.kind == HostKind::chat || !(given.is_null() || (given.is_string() && trim_unicode_space(given.get<std::string>()).empty()))) {
            auto agent = tool_arg_by_b(host.kind, args);
            if (!agent) co_return std::unexpected(agent.error());
            by = *agent;
        }
        auto body = task_body_args(args, {"title", "notes", "priority", "tags"});
        if (!body) co_return std::unexpected(body.error());
        (*body)["by"] = by;
        auto board = co_await task_board_for_agents(host, *list);
        if (!board) co_return std::unexpected(board.error());
        std::string answer_path = tasks;
        json answer_body = *body;
        auto answer = co_await host.post(std::move(answer_path), std::move(answer_body));
        if (!answer) co_return request_failed(answer.error());
        co_return pretty(*answer);
    }
    auto id = task_id_arg(args);
    if (!id) co_return std::unexpected(id.error());
    if (name == "task_get") {
        auto board = co_await task_board_for_agents(host, *list);
        if (!board) co_return std::unexpected(board.error());
        std::string answer_path = tasks + "/" + *id;
        auto answer = co_await host.get(std::move(answer_path));
        if (!answer) co_return request_failed(answer.error());
        co_return pretty(*answer);
    }
    auto agent = tool_arg_by_b(host.kind, args);
    if (!agent) co_return std::unexpected(agent.error());
    std::string path = tasks + "/" + *id;
    ArgResult<json> body = json::object();
    if (name == "task_claim") {
        auto seconds = whole_number(arg(args, "seconds"));
        body = json{{"seconds", seconds ? json(*seconds) : json(nullptr)}};
        path += "/claim";
    } else if (name == "task_note") {
        body = task_body_args(args, {"text"});
        path += "/notes";
    } else if (name == "task_block") {
        body = task_body_args(args, {"reason"});
        path += "/block";
    } else if (name == "task_release") {
        body = task_body_args(args, {"text"});
        path += "/release";
    } else if (name == "task_review") {
        body = task_body_args(args, {"summary", "workspace"});
        path += "/review";
    } else if (name == "task_update") {
        body = task_body_args(args, {"title", "notes", "priority", "tags"});
    } else {
        body = json{{"done", true}};
    }
    if (!body) co_return std::unexpected(body.error());
    (*body)["by"] = *agent;
    auto board = co_await task_board_for_agents(host, *list);
    if (!board) co_return std::unexpected(board.error());
    std::string answer_path = path;
    json answer_body = *body;
    auto answer = co_await host.post(std::move(answer_path), std::move(answer_body));
    if (!answer) co_return request_failed(answer.error());
    co_return pretty(*answer);
}

} // namespace wyvel::agent_tools
