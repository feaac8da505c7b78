#include "cli/traffic/mail_command.hpp"

#include "cli/command_site.hpp"
#include "cli/text/terminal_text.hpp"
#include "cli/traffic/mail_links.hpp"
#include "core/base/quoting.hpp"
#include "core/base/time.hpp"
#include "core/client/typed.hpp"

#include <fmt/format.h>

#include <limits>

#include <unistd.h>

namespace wyvel::cli {
namespace {

using client::ClientResult;

// The catcher lists the newest first; older mail than one page holds is never looked at.
constexpr const char* mail_list_path = "/v1/mail?limit=100";

MailFilters filters_of(const Record& command) {
    return MailFilters{command.text("to"), command.text("subject"), command.text("site")};
}

// A named site must exist; the filter then holds its name.
asio::awaitable<ClientResult<MailFilters>> resolve_mail_filters(MailFilters filters, CommandContext context) {
    if (!filters.site) co_return filters;
    auto site = co_await resolve_command_site(context.endpoint, filters.site, context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    filters.site = site->id;
    co_return filters;
}

asio::awaitable<ClientResult<services::MailMessage>> fetch_mail_message(std::filesystem::path endpoint,
                                                                        std::string id) {
    return client::get_record<services::MailMessage>(std::move(endpoint), "/v1/mail/" + percent_encode_segment(id));
}

std::uint64_t since_threshold(std::uint64_t since_seconds) {
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0));
    if (since_seconds > std::numeric_limits<std::uint64_t>::max() / 1000) return 0;
    const std::uint64_t back = since_seconds * 1000;
    return back >= now ? 0 : now - back;
}

// Mail is written by whoever filled in the app's forms; on a terminal neither it nor its links can
// move the cursor, change colours or retitle the window. Piped, they stay byte for byte.
std::string message_text(const services::MailMessage& message, bool json) {
    if (json) return codec::encode_json(message).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    auto line = [&](const std::string& text) { return terminal ? escape_control_chars(text) : text; };
    return fmt::format("From: {}\nTo: {}\nSubject: {}\n\n{}\n", line(message.summary.from), line(message.summary.to),
                       line(message.summary.subject), terminal ? escape_terminal_controls(message.text) : message.text);
}

asio::awaitable<CommandResult> wait_for_mail(Record wait, CommandContext context) {
    auto filters = co_await resolve_mail_filters(filters_of(wait), context);
    if (!filters) co_return std::unexpected(std::move(filters.error()));
    const std::uint64_t timeout = wait.number("timeout").value_or(60);
    const std::uint64_t threshold = since_threshold(wait.number("since").value_or(10));
    // A timeout past what the clock can hold waits without end.
    const auto start = std::chrono::steady_clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - start);
    const std::optional<std::chrono::steady_clock::time_point> deadline =
        timeout < static_cast<std::uint64_t>(room.count())
            ? std::optional(start + std::chrono::seconds(static_cast<std::int64_t>(timeout)))
            : std::nullopt;
    for (;;) {
        auto list = co_await client::get_record<services::MailList>(context.endpoint, mail_list_path);
        if (!list) co_return std::unexpected(std::move(list.error()));
        if (auto found = find_matching_message(list->messages, *filters, threshold)) {
            auto message = co_await fetch_mail_message(context.endpoint, found->id);
            if (!message) co_return std::unexpected(std::move(message.error()));
            context.console.out(message_text(*message, wait.flag("json")));
            co_return 0;
        }
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            co_return command_error(
                fmt::format("No mail arrived in {} {} that matched.", timeout, timeout == 1 ? "second" : "seconds"));
        }
        co_await sleep_for(mail_poll_interval);
    }
}

asio::awaitable<CommandResult> print_links(Record links, CommandContext context) {
    std::string id;
    if (auto named = links.text("id")) {
        id = std::move(*named);
    } else {
        auto filters = co_await resolve_mail_filters(filters_of(links), context);
        if (!filters) co_return std::unexpected(std::move(filters.error()));
        auto list = co_await client::get_record<services::MailList>(context.endpoint, mail_list_path);
        if (!list) co_return std::unexpected(std::move(list.error()));
        auto found = find_matching_message(list->messages, *filters, 0);
        if (!found) co_return command_error("No caught mail matched.");
        id = found->id;
    }
    auto message = co_await fetch_mail_message(context.endpoint, id);
    if (!message) co_return std::unexpected(std::move(message.error()));
    auto all = extract_mail_links(*message);
    if (all.empty()) co_return command_error("That message has no links.");
    const auto matching = links.text("matching");
    auto kept = filter_links(std::move(all), matching, links.flag("first"));
    if (kept.empty()) {
        co_return command_error(fmt::format("That message has no links containing {}.", matching.value_or("")));
    }
    if (links.flag("json")) {
        context.console.out(nlohmann::json(kept).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    } else {
        const bool terminal = ::isatty(STDOUT_FILENO) == 1;
        for (const auto& link : kept) context.console.out((terminal ? escape_control_chars(link) : link) + "\n");
    }
    co_return 0;
}

} // namespace

asio::awaitable<CommandResult> run_mail_command(Record command, CommandContext context) {
    const Record* sub = command.sub();
    if (sub && sub->name == "wait") co_return co_await wait_for_mail(*sub, std::move(context));
    if (sub && sub->name == "links") co_return co_await print_links(*sub, std::move(context));
    co_return command_error("Name a mail command: wait or links. Run wyvel mail --help.");
}

} // namespace wyvel::cli
