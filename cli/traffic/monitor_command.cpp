#include "cli/traffic/monitor_command.hpp"

#include "cli/text/terminal_text.hpp"
#include "core/agent_tools/tool_args.hpp"
#include "core/agent_tools/trace_report.hpp"
#include "core/api/canonical_filter.hpp"
#include "core/base/quoting.hpp"
#include "core/client/events.hpp"
#include "core/client/typed.hpp"

#include <fmt/format.h>

#include <unistd.h>

namespace wyvel::cli {
namespace {

using json = nlohmann::json;

// Values come from the sites' code and their visitors: at a terminal a logfmt line stays one line
// and can't drive the terminal. A pipe gets the line as it is.
std::string print_canonical_line(bool as_json, const monitor::JsonMap& line) {
    if (!as_json) {
        std::string text = monitor::write_logfmt_line(line);
        return (::isatty(STDOUT_FILENO) == 1 ? escape_control_chars(text) : text) + "\n";
    }
    json object = json::object();
    for (const auto& [key, value] : line) object[key] = value;
    return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

asio::awaitable<CommandResult> trace(const Record& command, CommandContext context) {
    auto answer = co_await client::get_value(context.endpoint, fmt::format("/v1/monitor/traces/{}", command.number("id").value_or(0)));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (command.flag("json")) context.console.out(agent_tools::pretty(*answer) + "\n");
    else context.console.out(agent_tools::render_monitor_tool_answer(*answer));
    co_return 0;
}

asio::awaitable<CommandResult> tail(const Record& command, CommandContext context) {
    std::optional<std::string> site;
    if (auto given = command.text("site")) site = agent_tools::strip_test_suffix(*given);
    const std::string q = command.text("q").value_or("");
    auto filter = monitor::parse_canonical_filter(q);
    if (!filter) co_return command_error(filter.error());
    const bool as_json = command.text("format") == "json";
    const bool follow = command.flag("follow");
    std::optional<client::EventReader> stream;
    if (follow) {
        auto opened = co_await client::event_stream(context.endpoint);
        if (!opened) co_return std::unexpected(std::move(opened.error()));
        stream = std::move(*opened);
    }
    const std::uint64_t limit = canonical_limit(command.number("lines").value_or(50));
    std::string path = fmt::format("/v1/monitor/canonical?q={}&limit={}", percent_encode_segment(q), limit);
    if (site) path += "&site=" + percent_encode_segment(*site);
    auto answer = co_await client::get_record<std::vector<monitor::JsonMap>>(context.endpoint, path);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    std::string out;
    for (auto it = answer->rbegin(); it != answer->rend(); ++it) out += print_canonical_line(as_json, *it);
    context.console.out(out);
    if (!stream) co_return 0;
    while (auto event = co_await client::next_server_event(*stream)) {
        auto* canonical = std::get_if<api::CanonicalEvent>(&*event);
        if (!canonical) continue;
        const auto& fields = canonical->fields;
        if (site) {
            auto member = fields.find("site");
            if (member == fields.end() || !member->second.is_string() || member->second != *site) continue;
        }
        if (!monitor::filter_canonical_line(fields, *filter)) continue;
        context.console.out(print_canonical_line(as_json, fields));
    }
    co_return 0;
}

} // namespace

std::uint64_t canonical_limit(std::uint64_t lines) { return lines == 0 ? 1 : std::min<std::uint64_t>(lines, 1000); }

asio::awaitable<CommandResult> run_monitor_command(Record command, CommandContext context) {
    const Record* chosen = command.sub();
    if (!chosen) co_return command_error("Say what to show: `wyvel monitor tail` or `wyvel monitor trace <id>`.");
    if (chosen->name == "trace") co_return co_await trace(*chosen, std::move(context));
    co_return co_await tail(*chosen, std::move(context));
}

} // namespace wyvel::cli
