#include "cli/work/pair_command.hpp"

#include "cli/link/state_record.hpp"
#include "cli/text/json_members.hpp"
#include "cli/link/daemon_requests.hpp"
#include "core/codec/json_codec.hpp"

#include <fmt/format.h>

namespace wyvel::cli {
namespace {

using Json = nlohmann::json;

std::string_view link_state_label(const std::string& link) {
    if (link == "direct") return "Direct";
    if (link == "relayed") return "Relayed";
    if (link == "failed") return "Failed";
    return "Connecting";
}

asio::awaitable<client::ClientResult<std::optional<Json>>> call_view(std::filesystem::path endpoint) {
    auto state = co_await get_state(std::move(endpoint));
    if (!state) co_return std::unexpected(std::move(state.error()));
    // Shown member by member, as the call reads in JSON.
    std::optional<Json> pair;
    if (state->pair) pair = Json::parse(codec::encode_json(*state->pair).dump());
    co_return pair;
}

asio::awaitable<CommandResult> start_call(bool share, CommandContext context) {
    Json body{{"share", share}};
    auto started = co_await client::post_value(context.endpoint, "/v1/pair/start", std::move(body));
    if (!started) co_return std::unexpected(std::move(started.error()));
    context.console.out("Connecting to Cloudflare…\n");
    for (int poll = 0; poll < pair_start_polls; ++poll) {
        auto pair = co_await call_view(context.endpoint);
        if (!pair) co_return std::unexpected(std::move(pair.error()));
        if (*pair) {
            const auto state = json_text(**pair, "state");
            if (state == "failed") co_return command_error("Pairing failed: " + json_text(**pair, "message").value_or(""));
            if (state == "live") {
                context.console.out("Invite: " + json_text(**pair, "invite").value_or("") + "\n");
                context.console.out("Send it to up to three people, then let them in with wyvel pair let-in or in the app.\n");
                if (!share) context.console.out("The call is voice only. Share your screen with wyvel pair share.\n");
                co_return 0;
            }
        }
        co_await sleep_for(pair_poll_interval);
    }
    co_return command_error("Cloudflare didn't answer in time. Try again.");
}

asio::awaitable<CommandResult> show_status(bool json, CommandContext context) {
    if (json) {
        // The daemon's own writer, so the members keep its order.
        auto state = co_await get_state(context.endpoint);
        if (!state) co_return std::unexpected(std::move(state.error()));
        context.console.out((state->pair ? codec::encode_json(*state->pair).dump(2, ' ', false,
                                                                                  Json::error_handler_t::replace)
                                         : std::string("null")) +
                            "\n");
        co_return 0;
    }
    auto pair = co_await call_view(context.endpoint);
    if (!pair) co_return std::unexpected(std::move(pair.error()));
    if (!*pair) {
        context.console.out("No Rova call. Start one with wyvel pair start.\n");
    } else {
        context.console.out(pair_status_text(**pair));
    }
    co_return 0;
}

// A route whose answer only says it was done, and the sentence that says so.
asio::awaitable<CommandResult> post_and_say(CommandContext context, std::string path, Json body, std::string said) {
    auto done = co_await client::post_value(context.endpoint, std::move(path), std::move(body));
    if (!done) co_return std::unexpected(std::move(done.error()));
    context.console.out(said);
    co_return 0;
}

} // namespace

std::string pair_status_text(const Json& pair) {
    const auto you = json_whole(pair, "you");
    std::string out = fmt::format("{} call: {}\n", you == 0u ? "Your" : "Guest in a", json_text(pair, "state").value_or(""));
    if (auto invite = json_text(pair, "invite")) out += "Invite: " + *invite + "\n";
    if (auto message = json_text(pair, "message")) out += *message + "\n";
    if (you == 0u) {
        const char* screen = pair.contains("sharer") && !pair["sharer"].is_null() ? "a guest is sharing theirs"
                             : json_flag(pair, "sharing")                          ? "shared"
                             : json_flag(pair, "picking")                          ? "waiting for you to pick one"
                                                                                 : "not shared (voice only)";
        out += fmt::format("Screen: {}\n", screen);
    }
    const auto control = json_whole(pair, "control");
    if (pair.contains("waiting") && pair["waiting"].is_array()) {
        for (const auto& knock : pair["waiting"]) {
            out += fmt::format("waiting  {:>3}  {}\n", json_whole(knock, "id").value_or(0), json_text(knock, "name").value_or(""));
        }
    }
    if (pair.contains("people") && pair["people"].is_array()) {
        for (const auto& person : pair["people"]) {
            const auto id = json_whole(person, "id");
            out += fmt::format("in       {:>3}  {}  ({}{})\n", id.value_or(0), json_text(person, "name").value_or(""),
                               link_state_label(json_text(person, "link").value_or("")),
                               control && control == id ? ", has control" : "");
        }
    }
    return out;
}

asio::awaitable<CommandResult> run_pair_command(Record command, CommandContext context) {
    const Record* chosen = command.sub();
    if (!chosen) co_return command_error("Name a pair command. Run wyvel pair --help.");
    const Record sub = *chosen;
    const std::string& name = sub.name;
    if (name == "start") co_return co_await start_call(sub.flag("share"), std::move(context));
    if (name == "status") co_return co_await show_status(sub.flag("json"), std::move(context));
    std::string path;
    Json body = Json::object();
    std::string said;
    if (name == "share" || name == "stop-sharing") {
        const bool on = name == "share";
        path = "/v1/pair/share";
        body["on"] = on;
        said = on ? "Sharing your screen. On a Mac, pick it in the system's picker that opened.\n"
                  : "Sharing stopped. The call goes on with voice.\n";
    } else if (name == "let-in") {
        path = fmt::format("/v1/pair/knocks/{}/admit", sub.number("id").value_or(0));
        said = "Let in. Give them control with wyvel pair give-control once your screen is shared.\n";
    } else if (name == "give-control") {
        path = fmt::format("/v1/pair/people/{}/control", sub.number("id").value_or(0));
        said = "They have control. Move your mouse or touch a key to take it back.\n";
    } else if (name == "take-back") {
        path = "/v1/pair/take-back";
        said = "You have control again.\n";
    } else if (name == "join") {
        path = "/v1/pair/join";
        body["invite"] = sub.text("invite").value_or("");
        said = "Asked to join. The host lets you in; the Quenlo app shows the call.\n";
    } else if (name == "end") {
        path = "/v1/pair/end";
        said = "Call ended. The invite no longer works.\n";
    } else {
        co_return command_error("Unknown pair command " + name + ". Run wyvel pair --help.");
    }
    co_return co_await post_and_say(std::move(context), std::move(path), std::move(body), std::move(said));
}

} // namespace wyvel::cli
