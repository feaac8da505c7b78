#include "cli/work/ai_command.hpp"

#include "cli/work/scratchpad_command.hpp"
#include "cli/text/terminal_prompts.hpp"
#include "cli/text/terminal_text.hpp"
#include "core/base/quoting.hpp"
#include "core/base/utf8.hpp"
#include "core/client/events.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace wyvel::cli {
namespace {

using json = nlohmann::json;

constexpr std::string_view stream_ended = "Quenlo stopped answering. Check that it's running, then try again.";

std::string text_of(const json& value, const char* key) {
    if (value.is_object())
        if (auto it = value.find(key); it != value.end() && it->is_string()) return it->get<std::string>();
    return {};
}

// Text the model or outside pages may have written: one line, nothing that moves the cursor or
// hides what it says.
std::string shown(std::string_view text) { return reveal_hidden_chars(text); }
std::string shown_value(const json& value) { return shown(value.is_string() ? value.get<std::string>() : value.dump()); }

std::string args_suffix(const json& args) {
    if (!args.is_object() || args.empty()) return {};
    std::string out;
    for (const auto& [key, value] : args.items()) {
        if (!out.empty()) out += ", ";
        out += shown(key) + ": " + shown_value(value);
    }
    return " (" + out + ")";
}

// The chat's own stop: the first Ctrl-C asks the daemon, a second ends the process. While a
// question waits, Ctrl-C only rings the doorbell, which answers the question with no.
struct StopWatch {
    std::shared_ptr<asio::signal_set> signals;
    std::shared_ptr<asio::steady_timer> doorbell;
    std::shared_ptr<std::atomic<bool>> asked = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> asking = std::make_shared<std::atomic<bool>>(false);
    // A stop the daemon didn't take ends the exchange: the answer would go on unasked for.
    std::shared_ptr<asio::steady_timer> stop_refused;
    std::shared_ptr<std::optional<client::ClientError>> refusal = std::make_shared<std::optional<client::ClientError>>();
};

// Ends the watch with the exchange.
class Unwatch {
public:
    explicit Unwatch(std::shared_ptr<asio::signal_set> signals) : signals_(std::move(signals)) {}
    Unwatch(const Unwatch&) = delete;
    Unwatch& operator=(const Unwatch&) = delete;
    ~Unwatch() {
        boost::system::error_code ignored;
        signals_->cancel(ignored);
    }

private:
    std::shared_ptr<asio::signal_set> signals_;
};

asio::awaitable<void> watch_interrupts(StopWatch watch, std::filesystem::path endpoint, std::string stop_path,
                                       Console console) {
    for (;;) {
        auto [failed, signal] = co_await watch.signals->async_wait(asio::as_tuple(asio::use_awaitable));
        (void)signal;
        if (failed) co_return;
        if (watch.asking->load()) {
            watch.doorbell->cancel();
            continue;
        }
        if (watch.asked->exchange(true)) {
            console.err("\n");
            std::fflush(nullptr);
            std::_Exit(130);
        }
        auto stopped = co_await client::post_value(endpoint, stop_path, json::object());
        if (!stopped) {
            *watch.refusal = std::move(stopped.error());
            watch.stop_refused->cancel();
            co_return;
        }
    }
}

// The next event, or nothing once the stream ends or the daemon refused the stop.
asio::awaitable<std::optional<api::Event>> next_event(client::EventReader stream, StopWatch watch) {
    using namespace asio::experimental::awaitable_operators;
    if (*watch.refusal) co_return std::nullopt;
    auto event = client::next_server_event(std::move(stream));
    auto refused = watch.stop_refused->async_wait(asio::as_tuple(asio::use_awaitable));
    auto first = co_await (std::move(event) || std::move(refused));
    if (first.index() == 0) co_return std::get<0>(std::move(first));
    co_return std::nullopt;
}

// The typed answer to "Run it?", or nothing when Ctrl-C came first.
asio::awaitable<std::optional<LineOutcome>> ask_run(const StopWatch& watch) {
    using namespace asio::experimental::awaitable_operators;
    watch.doorbell->expires_at(asio::steady_timer::time_point::max());
    watch.asking->store(true);
    auto typed = stdin_lines().next_line();
    auto rung = watch.doorbell->async_wait(asio::as_tuple(asio::use_awaitable));
    auto first = co_await (std::move(typed) || std::move(rung));
    watch.asking->store(false);
    if (first.index() == 0) co_return std::get<0>(std::move(first));
    co_return std::nullopt;
}

enum class Next { keep, confirm, done, failed };

json question_body(const std::string& question, const std::optional<std::string>& site) {
    json body = json::object();
    body["text"] = question;
    body["site"] = site ? json(*site) : json(nullptr);
    return body;
}

bool missing_process(const json& data) {
    return data.is_object() && data.contains("missing") && data["missing"] == true;
}

json confirm_body(const json& data, bool allow) {
    json call_id = data.is_object() && data.contains("callId") ? data["callId"] : json();
    return {{"callId", std::move(call_id)}, {"allow", allow}};
}

// Prints what one chat event shows; what the exchange does next.
Next show_event(const api::ChatEvent& chat, Console& console, bool& mid_line, bool stop_asked, std::string& failure) {
    const auto& data = chat.data;
    if (chat.kind == "delta") {
        const std::string piece = text_of(data, "content");
        console.out(escape_terminal_controls(piece));
        if (!piece.empty()) mid_line = true;
    } else if (chat.kind == "message") {
        const json message = data.is_object() && data.contains("message") ? data["message"] : json::object();
        const std::string role = text_of(message, "role");
        if (role == "assistant") {
            if (mid_line) {
                console.out("\n");
                mid_line = false;
            } else if (auto text = trim_unicode_space(text_of(message, "content")); !text.empty()) {
                console.out(escape_terminal_controls(text) + "\n");
            }
        } else if (role == "tool") {
            console.err(print_refused_actions(message.is_object() && message.contains("wyvel") ? message["wyvel"] : json::object()) + "\n");
        }
    } else if (chat.kind == "confirm") {
        console.err(confirmation_text(data, stdin_is_terminal()));
        return Next::confirm;
    } else if (chat.kind == "retry") {
        if (mid_line) console.out("\n");
        mid_line = false;
        console.err("Ran out of room part way. Answering again with less.\n");
    } else if (chat.kind == "error") {
        if (mid_line) console.out("\n");
        failure = text_of(data, "message");
        if (failure.empty()) failure = "Chat failed.";
        return Next::failed;
    } else if (chat.kind == "done") {
        if (mid_line) console.out("\n");
        if (stop_asked) console.err("Stopped.\n");
        return Next::done;
    }
    return Next::keep;
}

// One exchange; the chat's id, made by the first question of a new chat.
asio::awaitable<client::ClientResult<std::string>> run_chat(std::string question, std::optional<std::string> chat_id,
                                                           std::optional<std::string> site, CommandContext context) {
    auto stream = co_await client::event_stream(context.endpoint);
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    if (!chat_id) {
        json body = question_body(question, site);
        std::string path = "/v1/ai/chats";
        auto started = co_await client::post_value(context.endpoint, std::move(path), std::move(body));
        if (!started) co_return std::unexpected(std::move(started.error()));
        chat_id = text_of(*started, "id");
    } else {
        json body = question_body(question, std::nullopt);
        body.erase("site");
        std::string path = "/v1/ai/chats/" + percent_encode_segment(*chat_id) + "/messages";
        auto sent = co_await client::post_value(context.endpoint, std::move(path), std::move(body));
        if (!sent) co_return std::unexpected(std::move(sent.error()));
    }
    const std::string base = "/v1/ai/chats/" + percent_encode_segment(*chat_id);
    auto& console = context.console;
    const auto executor = co_await asio::this_coro::executor;
    StopWatch watch;
    watch.signals = std::make_shared<asio::signal_set>(executor);
    watch.doorbell = std::make_shared<asio::steady_timer>(executor);
    watch.stop_refused = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    boost::system::error_code unwatched;
    watch.signals->add(SIGINT, unwatched);
    if (!unwatched) asio::co_spawn(executor, watch_interrupts(watch, context.endpoint, base + "/stop", console), asio::detached);
    Unwatch unwatch(watch.signals);

    bool mid_line = false;
    for (;;) {
        auto event = co_await next_event(*stream, watch);
        if (*watch.refusal) co_return std::unexpected(std::move(**watch.refusal));
        if (!event) co_return std::unexpected(client::ClientError::api(std::string(stream_ended)));
        auto* chat = std::get_if<api::ChatEvent>(&*event);
        if (!chat || chat->chat != *chat_id) continue;
        std::string failure;
        switch (show_event(*chat, console, mid_line, watch.asked->load(), failure)) {
        case Next::keep: break;
        case Next::done: co_return *chat_id;
        case Next::failed: co_return std::unexpected(client::ClientError::api(failure));
        case Next::confirm: {
            const bool terminal = stdin_is_terminal();
            bool allow = false;
            if (terminal && !missing_process(chat->data)) {
                console.err("Run it? [y/N] ");
                std::fflush(stderr);
                auto answer = co_await ask_run(watch);
                if (!answer) {
                    console.err("\n");
                } else if (answer->kind == LineOutcome::Kind::error) {
                    co_return std::unexpected(client::ClientError::api(answer->text));
                } else {
                    allow = answer->kind == LineOutcome::Kind::line && allows_tool_run(answer->text);
                }
            }
            json body = confirm_body(chat->data, allow);
            std::string path = base + "/confirm";
            auto answered = co_await client::post_value(context.endpoint, std::move(path), std::move(body));
            if (!answered) co_return std::unexpected(std::move(answered.error()));
            break;
        }
        }
    }
}

asio::awaitable<CommandResult> list_chats(Record command, CommandContext context) {
    std::string path = "/v1/ai/chats";
    if (auto site = command.text("site")) path += "?site=" + percent_encode_segment(*site);
    auto list = co_await client::get_value(context.endpoint, path);
    if (!list) co_return std::unexpected(std::move(list.error()));
    if (command.flag("json")) {
        context.console.out(list->dump(2) + "\n");
        co_return 0;
    }
    if (!list->is_array() || list->empty()) {
        context.console.out("No chats yet.\n");
        co_return 0;
    }
    std::string out;
    for (const auto& item : *list) {
        out += text_of(item, "id") + "  " + text_of(item, "title");
        if (auto site = text_of(item, "site"); !site.empty()) out += "  " + site + ".test";
        if (item.is_object() && item.contains("tainted") && item["tainted"] == true) out += "  Has outside text";
        out += "\n";
    }
    context.console.out(out);
    co_return 0;
}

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
        if (!ran->empty()) context.console.err("Continue with: wyvel ai chat --chat " + *ran + "\n");
        co_return 0;
    }
    context.console.err("Ask about your sites, logs and requests. An empty line ends the chat.\n");
    for (;;) {
        // Ctrl-C at the prompt ends the chat as an interrupt; the end of input ends it as done.
        auto typed = co_await prompt_line([&] {
            context.console.err("\xe2\x80\xba ");
            std::fflush(stderr);
        });
        if (!typed) {
            context.console.err("\n");
            std::fflush(nullptr);
            std::_Exit(130);
        }
        if (typed->kind == LineOutcome::Kind::error) co_return command_error(typed->text);
        if (typed->kind == LineOutcome::Kind::end) {
            context.console.err("\n");
            co_return 0;
        }
        std::string line = std::move(typed->text);
        if (line.ends_with('\n')) line.pop_back();
        if (line.ends_with('\r')) line.pop_back();
        if (trim_unicode_space(line).empty()) co_return 0;
        auto ran = co_await run_chat(line, chat_id, site, context);
        if (!ran) co_return std::unexpected(std::move(ran.error()));
        chat_id = std::move(*ran);
    }
}

} // namespace

std::string print_refused_actions(const json& record) {
    const std::string tool = shown(text_of(record, "tool"));
    const std::string args = args_suffix(record.is_object() ? record.value("args", json()) : json());
    const std::string status = text_of(record, "status");
    if (status == "ran") return "Ran " + tool + args;
    if (status == "skipped") return "Not run: " + tool + args;
    if (text_of(record, "reason") == "tooMany") return "Not run, too many in one answer: " + tool + args;
    return "Not allowed in chat: " + tool + args;
}

bool allows_tool_run(std::string_view answer) {
    answer = trim_unicode_space(answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

std::string confirmation_text(const json& data, bool terminal) {
    std::string out = "Chat wants to run " + shown(text_of(data, "tool")) + ".\n";
    if (auto args = data.is_object() ? data.value("args", json()) : json(); args.is_object())
        for (const auto& [key, value] : args.items()) out += "  " + shown(key) + ": " + shown_value(value) + "\n";
    if (!terminal) return out + "Not run: answer in a terminal or in Quenlo's Chat screen.\n";
    if (auto command = data.is_object() ? data.find("command") : data.end(); data.is_object() && command != data.end() && command->is_string())
        out += "  command: " + shown(command->get<std::string>()) + "\n";
    if (missing_process(data)) out += "Not run: that process isn't in the site's settings.\n";
    return out;
}

asio::awaitable<CommandResult> run_ai_command(Record command, CommandContext context) {
    const Record* sub = command.sub();
    const std::string name = sub ? sub->name : std::string();
    if (name == "chats") co_return co_await list_chats(*sub, std::move(context));
    if (name == "chat") co_return co_await hold_chat(*sub, std::move(context));
    co_return command_error("Name an ai command: chat or chats. Run wyvel ai --help.");
}

} // namespace wyvel::cli
