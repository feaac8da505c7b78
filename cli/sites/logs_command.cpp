#include "cli/sites/logs_command.hpp"

#include "cli/command_site.hpp"
#include "cli/command_waits.hpp"
#include "cli/link/daemon_requests.hpp"
#include "cli/link/state_record.hpp"
#include "core/api/records/log_file_records.hpp"
#include "core/base/quoting.hpp"
#include "core/client/events.hpp"
#include "core/client/typed.hpp"

#include <fmt/format.h>

namespace wyvel::cli {
namespace {

std::string file_path(const std::string& source, const std::optional<api::LogFileCursor>& cursor) {
    std::string path = fmt::format("/v1/logs/file?source={}&limit=200", percent_encode_segment(source));
    if (cursor) path += fmt::format("&offset={}&head={}", cursor->offset, percent_encode_segment(cursor->head));
    return path;
}

void print_chunk(const api::LogFilePage& chunk, const Console& console) {
    std::string out;
    for (const auto& line : chunk.lines) out += line.text + "\n";
    console.out(out);
}

asio::awaitable<CommandResult> follow_file(std::string source, bool follow, CommandContext context) {
    auto first = co_await client::get_record<api::LogFilePage>(context.endpoint, file_path(source, std::nullopt));
    if (!first) co_return std::unexpected(std::move(first.error()));
    print_chunk(*first, context.console);
    if (!follow) co_return 0;
    api::LogFileCursor cursor = first->cursor;
    bool more = first->more;
    std::optional<std::string> shown_failure;
    for (;;) {
        if (!more) co_await pause_for(log_file_poll_period);
        auto chunk = co_await client::get_record<api::LogFilePage>(context.endpoint, file_path(source, cursor));
        if (!chunk) {
            std::string text = chunk.error().text();
            if (shown_failure != text) context.console.err(text + "\n");
            shown_failure = std::move(text);
            more = false;
            continue;
        }
        shown_failure.reset();
        print_chunk(*chunk, context.console);
        cursor = chunk->cursor;
        more = chunk->more;
    }
}

// Whether the daemon runs or knows something whose output `source` names. The daemon answers no
// lines for a source that never existed, just as for a quiet one.
bool names_a_log(const WyvelState& state, std::string_view source) {
    for (const auto& site : state.sites) {
        if (source == "site:" + site.id) return true;
        for (const auto& process : site.processes)
            if (process.log_source == source) return true;
    }
    for (const auto& service : state.services)
        if (service.log_source == source) return true;
    // Servers the daemon starts when they are needed, and the tunnels and calls it runs.
    for (std::string_view kind : {"php:", "share:", "webhook:", "pair:"})
        if (source.starts_with(kind) && source.size() > kind.size()) return true;
    return false;
}

asio::awaitable<CommandResult> follow_collected(std::string source, bool follow, CommandContext context) {
    auto lines = co_await client::get_record<std::vector<api::LogEvent>>(
        context.endpoint, fmt::format("/v1/logs?source={}&limit=200", percent_encode_segment(source)));
    if (!lines) co_return std::unexpected(std::move(lines.error()));
    if (lines->empty()) {
        auto state = co_await get_state(context.endpoint);
        if (!state) co_return std::unexpected(std::move(state.error()));
        if (!names_a_log(*state, source))
            co_return command_error(fmt::format(
                "There's no log called {}. Name one like site:shop, proc:shop:queue, service:mariadb, php:8.2 or "
                "file:shop:storage/logs/laravel.log.",
                source));
    }
    std::string out;
    for (const auto& line : *lines) out += line.text + "\n";
    context.console.out(out);
    if (!follow) co_return 0;
    auto stream = co_await client::event_stream(context.endpoint);
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    while (auto event = co_await client::next_server_event(*stream)) {
        auto* log = std::get_if<api::LogEvent>(&*event);
        if (log && log->source == source) context.console.out(log->text + "\n");
    }
    co_return 0;
}

} // namespace

asio::awaitable<CommandResult> show_logs(Record command, CommandContext context) {
    const bool follow = command.flag("follow");
    std::string source;
    if (auto typed = command.text("source")) {
        source = *typed;
    } else {
        auto site = co_await resolve_command_site(context.endpoint, std::nullopt, context.current_folder);
        if (!site) co_return std::unexpected(std::move(site.error()));
        source = "site:" + site->id;
    }
    if (source.starts_with("file:")) co_return co_await follow_file(std::move(source), follow, std::move(context));
    co_return co_await follow_collected(std::move(source), follow, std::move(context));
}

} // namespace wyvel::cli
