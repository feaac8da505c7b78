#include "cli/work/meetings_command.hpp"

#include "cli/text/clock_text.hpp"
#include "cli/text/terminal_text.hpp"
#include "core/base/quoting.hpp"
#include "core/base/utf8.hpp"
#include "core/client/typed.hpp"
#include "core/codec/json_codec.hpp"
#include "core/platform/files.hpp"

#include <fmt/format.h>

#include <unistd.h>

namespace wyvel::cli {
namespace {

using api::meetings::Meeting;
using api::meetings::MeetingSummary;

std::string meeting_path(const std::string& id) { return "/v1/meetings/" + percent_encode_segment(id); }

std::string length_text(const MeetingSummary& m) {
    if (!m.ended_ms) return "running";
    const std::uint64_t length = *m.ended_ms > m.started_ms ? *m.ended_ms - m.started_ms : 0;
    // Rounded up without adding first, which would wrap for the largest lengths.
    return fmt::format("{} min", std::max<std::uint64_t>(1, length / 60'000 + (length % 60'000 != 0)));
}

std::string state_note(const std::optional<std::string>& state) {
    if (!state || *state == "done") return "";
    if (*state == "pending") return "  summary waits";
    if (*state == "running") return "  summarizing";
    if (*state == "cancelled") return "  summary canceled";
    return "  summary " + *state;
}

// What the daemon keeps came from a call; on a terminal it can't move the cursor or retitle it.
std::string shown(const std::string& text) { return ::isatty(STDOUT_FILENO) == 1 ? escape_terminal_controls(text) : text; }

asio::awaitable<CommandResult> list_meetings(Record command, CommandContext context) {
    const auto query = command.text("query");
    std::string path = "/v1/meetings";
    if (query) path += "?q=" + percent_encode_segment(*query);
    auto meetings = co_await client::get_record<std::vector<MeetingSummary>>(context.endpoint, path);
    if (!meetings) co_return std::unexpected(std::move(meetings.error()));
    if (command.flag("json")) {
        context.console.out(codec::encode_json(*meetings).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                            "\n");
        co_return 0;
    }
    if (meetings->empty()) {
        context.console.out(query ? "No meetings match.\n" : "No meetings yet.\n");
        co_return 0;
    }
    std::string out;
    for (const auto& m : *meetings) out += shown(print_meeting_line(m)) + "\n";
    context.console.out(out);
    co_return 0;
}

asio::awaitable<CommandResult> show_meeting(Record command, CommandContext context) {
    auto meeting = co_await client::get_record<Meeting>(context.endpoint, meeting_path(command.text("id").value_or("")));
    if (!meeting) co_return std::unexpected(std::move(meeting.error()));
    if (command.flag("json")) {
        context.console.out(codec::encode_json(*meeting).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                            "\n");
        co_return 0;
    }
    context.console.out(shown(print_meeting(*meeting)));
    co_return 0;
}

asio::awaitable<CommandResult> export_meeting(Record command, CommandContext context) {
    auto answer = co_await client::get_value(context.endpoint, meeting_path(command.text("id").value_or("")) + "/export");
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    std::string document;
    if (answer->is_object() && answer->contains("markdown") && (*answer)["markdown"].is_string())
        document = (*answer)["markdown"].get<std::string>();
    const auto output = command.text("output");
    if (!output) {
        context.console.out(document);
        co_return 0;
    }
    // Written whole or not at all, private, and only into a folder that is already there.
    const auto target = std::filesystem::path(*output).is_absolute() ? std::filesystem::path(*output)
                                                                      : context.current_folder / *output;
    auto written = platform::write_atomically(target, document, 0600, false);
    if (!written) {
        const auto& error = written.error();
        co_return command_error(error.code() ? fmt::format("Couldn't write {}: {}", *output, error.code().message())
                                             : error.message());
    }
    context.console.err(fmt::format("Exported to {}\n", *output));
    co_return 0;
}

asio::awaitable<CommandResult> summarize_meeting(Record command, CommandContext context) {
    const std::string id = command.text("id").value_or("");
    auto asked = co_await client::post_value(context.endpoint, meeting_path(id) + "/summarize", nlohmann::json::object());
    if (!asked) co_return std::unexpected(std::move(asked.error()));
    context.console.err(
        fmt::format("Summarizing on this computer. `wyvel meetings show {}` shows it once it's written.\n", id));
    co_return 0;
}

} // namespace

asio::awaitable<CommandResult> run_meetings_command(Record command, CommandContext context) {
    const Record* sub = command.sub();
    const std::string name = sub ? sub->name : std::string();
    if (name == "list") co_return co_await list_meetings(*sub, std::move(context));
    if (name == "show") co_return co_await show_meeting(*sub, std::move(context));
    if (name == "export") co_return co_await export_meeting(*sub, std::move(context));
    if (name == "summarize") co_return co_await summarize_meeting(*sub, std::move(context));
    co_return command_error("Name a meetings command: list, show, export or summarize. Run wyvel meetings --help.");
}

std::string print_meeting_line(const MeetingSummary& m) {
    return fmt::format("{}  {} UTC  {}  {}{}", m.id, utc_minute_text(m.started_ms), m.title,
                       length_text(m), state_note(m.summary_state));
}

std::string print_meeting(const Meeting& meeting) {
    std::string out = fmt::format("{}  ({})\n", meeting.summary.title, length_text(meeting.summary));
    if (const auto& job = meeting.notes) {
        if (job->state == "done") {
            if (job->model && !job->model->empty())
                out += fmt::format("Written by {} on this computer. Check it before you share it.\n", *job->model);
            out += "\n" + job->summary.value_or("") + "\n";
            if (!job->actions.empty()) {
                out += "\nAction items\n";
                for (const auto& item : job->actions) {
                    out += "- ";
                    if (item.at_ms) out += "[" + offset_text(*item.at_ms) + "] ";
                    if (item.owner) out += *item.owner + ": ";
                    out += item.text + "\n";
                }
            }
        } else if (job->state == "failed") {
            out += fmt::format("\nSummary failed: {}\n", job->error.value_or("the model stopped"));
        } else if (job->state == "cancelled") {
            out += "\nSummary canceled.\n";
        } else if (job->state == "running") {
            out += "\nSummarizing…\n";
        } else {
            out += job->error ? fmt::format("\nSummary waits: {}\n", *job->error) : "\nSummary waits for the model.\n";
        }
    }
    if (!meeting.segments.empty()) {
        out += "\nTranscript\n";
        for (const auto& s : meeting.segments)
            out += fmt::format("[{}] {}: {}\n", offset_text(s.start_ms),
                               s.speaker == api::meetings::Speaker::you ? "You" : "Them", trim_unicode_space(s.text));
    }
    return out;
}

} // namespace wyvel::cli
