#include "cli/work/notes_command.hpp"

#include "cli/text/clock_text.hpp"
#include "cli/text/json_members.hpp"
#include "cli/text/terminal_text.hpp"
#include "core/base/quoting.hpp"
#include "core/base/utf8.hpp"
#include "core/client/typed.hpp"
#include "core/codec/json_codec.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace wyvel::cli {
namespace {

bool blank(const std::optional<std::string>& text) { return !text || trim_unicode_space(*text).empty(); }

// Standard input when it isn't a terminal: all of it, as UTF-8. Bounded a little above what a
// note holds, so the daemon still says how much that is.
client::ClientResult<std::optional<std::string>> read_piped_text() {
    if (stdin_is_terminal()) return std::nullopt;
    constexpr std::size_t limit = 1 << 20;
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(
                client::ClientError::api(fmt::format("Couldn't read standard input: {}", std::strerror(errno))));
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > limit)
            return std::unexpected(client::ClientError::api("The text on standard input is over 1 MB, more than a note holds."));
    }
    if (!is_utf8(text))
        return std::unexpected(client::ClientError::api("Couldn't read standard input: the text isn't valid UTF-8."));
    return text;
}

std::string id_path(const std::string& id) { return "/v1/notes/" + percent_encode_segment(id); }

std::string answer_id(const nlohmann::json& answer, std::string otherwise) {
    if (answer.is_object()) {
        auto id = answer.find("id");
        if (id != answer.end() && id->is_string()) return id->get<std::string>();
    }
    return otherwise;
}

// What the daemon holds comes from people and agents alike; on a terminal it can't move the
// cursor, change colours or retitle the window.
struct Shown {
    bool terminal = ::isatty(STDOUT_FILENO) == 1;
    std::string line(const std::string& text) const { return terminal ? escape_control_chars(text) : text; }
    std::string lines(const std::string& text) const { return terminal ? escape_terminal_controls(text) : text; }
};

template <class T>
std::string pretty_json(const std::vector<T>& items) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : items) list.push_back(codec::encode_json(item));
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

asio::awaitable<CommandResult> list_notes(Record command, CommandContext context) {
    // A value of only white space asks for nothing, so it goes as absent.
    auto given = [&command](const char* name) {
        auto text = command.text(name);
        return blank(text) ? std::nullopt : text;
    };
    auto items = co_await client::get_record<std::vector<api::notes::ListItem>>(
        context.endpoint, "/v1/notes" + notes_list_query(given("query"), given("tag"), given("sort")));
    if (!items) co_return std::unexpected(std::move(items.error()));
    if (command.flag("json")) {
        context.console.out(pretty_json(*items));
        co_return 0;
    }
    if (items->empty()) {
        // Given at all, even blank, the user searched.
        context.console.out(command.text("query") || command.text("tag") ? "No notes match.\n" : "No notes yet.\n");
        co_return 0;
    }
    const Shown shown;
    std::string out;
    for (const auto& item : *items) out += shown.line(print_note_line(item)) + "\n";
    context.console.out(out);
    co_return 0;
}

asio::awaitable<CommandResult> show_note(Record command, CommandContext context) {
    auto note = co_await client::get_record<api::notes::Note>(context.endpoint, id_path(command.text("id").value_or("")));
    if (!note) co_return std::unexpected(std::move(note.error()));
    const Shown shown;
    context.console.out("# " + shown.line(note->title) + "\n\n" + shown.lines(note->body) + "\n");
    context.console.err(shown.line(print_note_footer(*note)) + "\n");
    co_return 0;
}

asio::awaitable<CommandResult> add_note(Record command, CommandContext context) {
    std::string text;
    if (auto typed = command.text("text")) {
        text = *typed;
    } else {
        auto piped = read_piped_text();
        if (!piped) co_return std::unexpected(std::move(piped.error()));
        text = piped->value_or("");
    }
    const auto site = command.text("site");
    nlohmann::json body{{"title", command.text("title").value_or("")},
                        {"body", std::move(text)},
                        {"site", site ? nlohmann::json(*site) : nlohmann::json(nullptr)}};
    auto saved = co_await client::post_value(context.endpoint, "/v1/notes", std::move(body));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    context.console.err(fmt::format("Saved as {}\n", answer_id(*saved, "")));
    co_return 0;
}

asio::awaitable<CommandResult> edit_note(Record command, CommandContext context) {
    const std::string id = command.text("id").value_or("");
    const auto title = command.text("title");
    const bool append = command.flag("append");
    std::optional<bool> pinned;
    if (command.flag("pin")) pinned = true;
    if (command.flag("unpin")) pinned = false;
    std::optional<std::string> text = command.text("text");
    if (!text && (append || (!title && !pinned))) {
        auto piped = read_piped_text();
        if (!piped) co_return std::unexpected(std::move(piped.error()));
        if (!blank(*piped)) text = std::move(*piped);
    }
    nlohmann::json body = nlohmann::json::object();
    if (title) body["title"] = *title;
    if (text) body[append ? "append" : "body"] = *text;
    if (pinned) body["pinned"] = *pinned;
    if (body.empty())
        co_return command_error("Nothing to change. Give a new --title, --text (or pipe the text in), --pin or --unpin.");
    auto saved = co_await client::post_value(context.endpoint, id_path(id), std::move(body));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    std::string out = fmt::format("Saved {}\n", answer_id(*saved, id));
    if (const auto count = json_whole(*saved, "linksUpdated"); count && *count > 0) {
        out += *count == 1 ? std::string("Links to it in 1 other note now use its new title\n")
                           : fmt::format("Links to it in {} other notes now use its new title\n", *count);
    }
    context.console.err(out);
    co_return 0;
}

asio::awaitable<CommandResult> remove_note(Record command, CommandContext context) {
    auto removed = co_await client::delete_value(context.endpoint, id_path(command.text("id").value_or("")));
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    context.console.err("Note deleted\n");
    co_return 0;
}

asio::awaitable<CommandResult> list_tags(Record command, CommandContext context) {
    const auto site = command.text("site");
    std::string path = "/v1/notes/tags";
    if (!blank(site)) path += "?site=" + percent_encode_segment(*site);
    auto tags = co_await client::get_record<std::vector<api::notes::TagCount>>(context.endpoint, std::move(path));
    if (!tags) co_return std::unexpected(std::move(tags.error()));
    if (command.flag("json")) {
        context.console.out(pretty_json(*tags));
        co_return 0;
    }
    if (tags->empty()) {
        context.console.out("No tags yet. Write #tag in a note to add one.\n");
        co_return 0;
    }
    const Shown shown;
    std::string out;
    for (const auto& t : *tags) out += shown.line(fmt::format("#{}  {}", t.tag, t.count)) + "\n";
    context.console.out(out);
    co_return 0;
}

} // namespace

std::string notes_list_query(const std::optional<std::string>& query, const std::optional<std::string>& tag,
                              const std::optional<std::string>& sort) {
    std::string out;
    auto add = [&out](std::string_view key, const std::optional<std::string>& value) {
        if (!value) return;
        out += out.empty() ? "?" : "&";
        out += fmt::format("{}={}", key, percent_encode_segment(*value));
    };
    add("q", query);
    add("tag", tag);
    add("sort", sort);
    return out;
}

std::string print_note_line(const api::notes::ListItem& item) {
    std::string out = fmt::format("{}  {} UTC  {}", item.id, utc_minute_text(item.updated_ms),
                                  item.title);
    if (item.site) out += fmt::format("  {}.test", *item.site);
    for (const auto& tag : item.tags) out += "  #" + tag;
    if (item.pinned) out += "  pinned";
    return out;
}

std::string print_note_footer(const api::notes::Note& note) {
    if (note.changed_by && *note.changed_by != note.by)
        return fmt::format("Written by {}. Changed by {}.", note.by, *note.changed_by);
    return fmt::format("Written by {}.", note.by);
}

asio::awaitable<CommandResult> run_notes_command(Record command, CommandContext context) {
    const Record* sub = command.sub();
    const std::string name = sub ? sub->name : std::string();
    if (name == "list") co_return co_await list_notes(*sub, std::move(context));
    if (name == "show") co_return co_await show_note(*sub, std::move(context));
    if (name == "add") co_return co_await add_note(*sub, std::move(context));
    if (name == "edit") co_return co_await edit_note(*sub, std::move(context));
    if (name == "rm") co_return co_await remove_note(*sub, std::move(context));
    if (name == "tags") co_return co_await list_tags(*sub, std::move(context));
    co_return command_error("Name a notes command: list, show, add, edit, rm or tags. Run wyvel notes --help.");
}

} // namespace wyvel::cli
