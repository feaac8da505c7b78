/*
 * Talks to the daemon for the two chat commands. run_ai_command picks the subcommand; list_chats
 * prints one reply, while hold_chat gathers questions and gives each to run_chat. That coroutine
 * opens the event stream, posts the question, then prints events for its own chat until one of
 * them, or the end of the stream, finishes the turn. The optional chat id ties the turns together:
 * the first run_chat fills it in and later ones reuse it. Answers go to stdout, while prompts,
 * tool notices and hints go to stderr, so piped output holds only the answer.
 */
#include "cli/ai_command.hpp"

#include "cli/scratchpad_command.hpp"
#include "cli/terminal_text.hpp"
#include "core/base/quoting.hpp"
#include "core/base/utf8.hpp"
#include "core/client/events.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>

#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace wyvel::cli {
namespace {

using json = nlohmann::json;

// Reported when the event stream ends before a "done" or "error" event has closed the turn.
constexpr std::string_view stream_ended = "Quenlo stopped answering. Check that it's running, then try again.";

// A value that isn't an object, an absent key and a value that isn't a string all give an empty
// string, so callers need no type checks of their own.
std::string text_of(const json& value, const char* key) {
    if (value.is_object())
        if (auto it = value.find(key); it != value.end() && it->is_string()) return it->get<std::string>();
    return {};
}

// Text the model or outside pages may have written: one line, nothing that moves the cursor or
// hides what it says.
std::string shown(std::string_view text) { return reveal_hidden_chars(text); }
// Strings appear without JSON quotes, anything else as compact JSON: "blog" gives blog, [1,2]
// gives [1,2].
std::string shown_value(const json& value) { return shown(value.is_string() ? value.get<std::string>() : value.dump()); }

// The result starts with a space so it can follow a tool name directly: {"lines":5,"site":"blog"}
// gives " (lines: 5, site: blog)". No arguments give an empty string, not empty brackets.
std::string args_suffix(const json& args) {
    if (!args.is_object() || args.empty()) return {};
    std::string out;
    for (const auto& [key, value] : args.items()) {
        if (!out.empty()) out += ", ";
        out += shown(key) + ": " + shown_value(value);
    }
    return " (" + out + ")";
}

// The chat's own stop: the first Ctrl-C asks the daemon, a second ends the process.
struct StopWatch {
    // Shared because the detached watcher holds its own copy and may still be finishing after
    // run_chat has returned.
    std::shared_ptr<asio::signal_set> signals;
    // Set by the watcher and read by run_chat at "done" to tell a stopped answer from a finished
    // one.
    std::shared_ptr<std::atomic<bool>> asked = std::make_shared<std::atomic<bool>>(false);
};

// Runs detached, so it takes its arguments by value: references into run_chat's frame could dangle
// once that coroutine ends.
asio::awaitable<void> watch_interrupts(StopWatch watch, std::filesystem::path endpoint, std::string stop_path,
                                       Console console) {
    for (;;) {
        auto [failed, signal] = co_await watch.signals->async_wait(asio::as_tuple(asio::use_awaitable));
        (void)signal;
        // Cancelling the signal set makes the wait fail, which is how run_chat ends this loop.
        if (failed) co_return;
        // exchange returns the earlier value: the first Ctrl-C sees false and goes on to post the
        // stop request, the next sees true and exits.
        if (watch.asked->exchange(true)) {
            console.err("\n");
            // _Exit doesn't flush stdio buffers, so that is done by hand first. Status 130 is 128
            // plus SIGINT's number, 2, as shells report it.
            std::fflush(nullptr);
            std::_Exit(130);
        }
        (void)co_await client::post_value(endpoint, stop_path, json::object());
    }
}

// Handles one question and its answer. chat_id is a reference that the caller must keep alive
// until this coroutine finishes; when it is empty a new chat is created and its id stored there.
// The site is sent only when creating a chat.
asio::awaitable<client::ClientResult<void>> run_chat(std::string question, std::optional<std::string>& chat_id,
                                                    std::optional<std::string> site, CommandContext context) {
    // Opened before the question is posted, so events sent straight after the post aren't missed.
    auto stream = co_await client::event_stream(context.endpoint);
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    if (!chat_id) {
        json body = {{"text", question}, {"site", site ? json(*site) : json(nullptr)}};
        auto started = co_await client::post_value(context.endpoint, "/v1/ai/chats", std::move(body));
        if (!started) co_return std::unexpected(std::move(started.error()));
        chat_id = text_of(*started, "id");
    } else {
        // The id may come from the command line; encoding it as one segment keeps a slash or
        // question mark in it from changing the path.
        auto sent = co_await client::post_value(context.endpoint, "/v1/ai/chats/" + percent_encode_segment(*chat_id) + "/messages",
                                                json{{"text", question}});
        if (!sent) co_return std::unexpected(std::move(sent.error()));
    }
    const std::string base = "/v1/ai/chats/" + percent_encode_segment(*chat_id);
    auto& console = context.console;
    StopWatch watch{std::make_shared<asio::signal_set>(co_await asio::this_coro::executor)};
    boost::system::error_code unwatched;
    watch.signals->add(SIGINT, unwatched);
    // If SIGINT can't be registered, the chat still runs, only without the watcher.
    if (!unwatched)
        asio::co_spawn(co_await asio::this_coro::executor, watch_interrupts(watch, context.endpoint, base + "/stop", console),
                       asio::detached);
    // Its destructor runs on every way out of the coroutine, errors included, and cancels the
    // watcher's pending wait.
    struct Unwatch {
        std::shared_ptr<asio::signal_set> signals;
        ~Unwatch() {
            boost::system::error_code ignored;
            signals->cancel(ignored);
        }
    } unwatch{watch.signals};

    // True while streamed text has been printed without a line end after it, so that notices and
    // errors can start on a fresh line.
    bool mid_line = false;
    for (;;) {
        auto event = co_await client::next_server_event(*stream);
        if (!event) co_return std::unexpected(client::ClientError::api(std::string(stream_ended)));
        auto* chat = std::get_if<api::ChatEvent>(&*event);
        // The stream can also carry other kinds of events and other chats' events; those are
        // skipped.
        if (!chat || chat->chat != *chat_id) continue;
        const auto& data = chat->data;
        if (chat->kind == "delta") {
            if (auto it = data.find("content"); data.is_object() && it != data.end() && it->is_string()) {
                const auto& piece = it->get_ref<const std::string&>();
                console.out(escape_terminal_controls(piece));
                if (!piece.empty()) mid_line = true;
            }
        } else if (chat->kind == "message") {
            const json message = data.is_object() ? data.value("message", json::object()) : json::object();
            const std::string role = text_of(message, "role");
            if (role == "assistant") {
                // Once deltas have been printed the text is already on screen and only the line
                // end is due. Without them the full message is printed here.
                if (mid_line) {
                    console.out("\n");
                    mid_line = false;
                } else if (auto text = trim_unicode_space(text_of(message, "content")); !text.empty()) {
                    console.out(escape_terminal_controls(text) + "\n");
                }
            } else if (role == "tool") {
                // The role was read from message, so it is an object here and value() can be
                // called on it.
                console.err(action_line(message.value("wyvel", json::object())) + "\n");
            }
        } else if (chat->kind == "confirm") {
            console.err(confirmation_text(data, stdin_is_terminal()));
            // Stays false without a terminal or when the process is marked missing. The refusal is
            // still posted below, with the call id as it was received.
            bool allow = false;
            if (stdin_is_terminal() && !(data.is_object() && data.value("missing", false) == true)) {
                console.err("Run it? [y/N] ");
                std::fflush(stderr);
                allow = co_await read_yes_no(console);
            }
            json body = {{"callId", data.is_object() ? data.value("callId", json()) : json()}, {"allow", allow}};
            auto answered = co_await client::post_value(context.endpoint, base + "/confirm", std::move(body));
            if (!answered) co_return std::unexpected(std::move(answered.error()));
        } else if (chat->kind == "retry") {
            // Ends the partial line so the new attempt doesn't run on from the abandoned one.
            if (mid_line) console.out("\n");
            mid_line = false;
            console.err("Ran out of room part way. Answering again with less.\n");
        } else if (chat->kind == "error") {
            if (mid_line) console.out("\n");
            const std::string text = text_of(data, "message");
            co_return std::unexpected(client::ClientError::api(text.empty() ? std::string("Chat failed.") : text));
        } else if (chat->kind == "done") {
            if (mid_line) console.out("\n");
            if (watch.asked->load()) console.err("Stopped.\n");
            co_return client::ClientResult<void>{};
        }
    }
}

asio::awaitable<CommandResult> list_chats(Record command, CommandContext context) {
    std::string path = "/v1/ai/chats";
    // The filter is applied by the daemon; without a site the path has no query.
    if (auto site = command.text("site")) path += "?site=" + percent_encode_segment(*site);
    auto list = co_await client::get_value(context.endpoint, path);
    if (!list) co_return std::unexpected(std::move(list.error()));
    if (command.flag("json")) {
        context.console.out(list->dump(2) + "\n");
        co_return 0;
    }
    // A reply that isn't an array is treated as an empty list. With --json it has already been
    // printed as received.
    if (!list->is_array() || list->empty()) {
        context.console.out("No chats yet.\n");
        co_return 0;
    }
    std::string out;
    for (const auto& item : *list) {
        out += text_of(item, "id") + "  " + text_of(item, "title");
        if (auto site = text_of(item, "site"); !site.empty()) out += "  " + site + ".test";
        if (item.is_object() && item.value("tainted", false) == true) out += "  Has outside text";
        out += "\n";
    }
    context.console.out(out);
    co_return 0;
}

// The question comes from the message argument, else from piped stdin as a single question, else
// from a prompt loop. chat_id lives here across the loop, so the second line continues the chat
// the first one started.
asio::awaitable<CommandResult> hold_chat(Record command, CommandContext context) {
    std::optional<std::string> chat_id = command.text("chat");
    const auto site = command.text("site");
    std::optional<std::string> question = command.text("message");
    if (!question && !stdin_is_terminal()) {
        auto text = read_stdin_text();
        if (!text) co_return std::unexpected(std::move(text.error()));
        question = std::move(*text);
    }
    if (question) {
        auto ran = co_await run_chat(*question, chat_id, site, context);
        if (!ran) co_return std::unexpected(std::move(ran.error()));
        if (chat_id) context.console.err("Continue with: wyvel ai chat --chat " + *chat_id + "\n");
        co_return 0;
    }
    context.console.err("Ask about your sites, logs and requests. An empty line ends the chat.\n");
    for (;;) {
        context.console.err("\xe2\x80\xba ");
        std::fflush(stderr);
        auto line = co_await context.console.read_line();
        // No line means the input ended. The newline moves the shell's prompt off the chat's own.
        if (!line) {
            context.console.err("\n");
            co_return 0;
        }
        if (trim_unicode_space(*line).empty()) co_return 0;
        auto ran = co_await run_chat(*line, chat_id, site, context);
        // A failed turn ends the whole session, not just that question.
        if (!ran) co_return std::unexpected(std::move(ran.error()));
    }
}

} // namespace

// Any status but "ran" or "skipped" counts as refused, and the reason then picks the wording. Tool
// "logs" with site "blog" and status "ran" gives "Ran logs (site: blog)".
std::string action_line(const json& record) {
    const std::string tool = shown(text_of(record, "tool"));
    const std::string args = args_suffix(record.is_object() ? record.value("args", json()) : json());
    const std::string status = text_of(record, "status");
    if (status == "ran") return "Ran " + tool + args;
    if (status == "skipped") return "Not run: " + tool + args;
    if (text_of(record, "reason") == "tooMany") return "Not run, too many in one answer: " + tool + args;
    return "Not allowed in chat: " + tool + args;
}

// Only builds the text; run_chat asks the question and sends the reply.
std::string confirmation_text(const json& data, bool terminal) {
    std::string out = "Chat wants to run " + shown(text_of(data, "tool")) + ".\n";
    if (auto args = data.is_object() ? data.value("args", json()) : json(); args.is_object())
        for (const auto& [key, value] : args.items()) out += "  " + shown(key) + ": " + shown_value(value) + "\n";
    // Without a terminal nobody can answer, so the text ends here and leaves out the command line.
    if (!terminal) return out + "Not run: answer in a terminal or in Quenlo's Chat screen.\n";
    if (auto command = data.is_object() ? data.find("command") : data.end(); data.is_object() && command != data.end() && command->is_string())
        out += "  command: " + shown(command->get<std::string>()) + "\n";
    // The same test makes run_chat skip the question, so the text and the refusal agree.
    if (data.is_object() && data.value("missing", false) == true)
        out += "Not run: that process isn't in the site's settings.\n";
    return out;
}

asio::awaitable<CommandResult> run_ai_command(Record command, CommandContext context) {
    // Null when no subcommand was given; the empty name then falls through to the error below.
    const Record* sub = command.sub();
    const std::string name = sub ? sub->name : std::string();
    if (name == "chats") co_return co_await list_chats(*sub, std::move(context));
    if (name == "chat") co_return co_await hold_chat(*sub, std::move(context));
    co_return command_error("Name an ai command: chat or chats. Run wyvel ai --help.");
}

} // namespace wyvel::cli
