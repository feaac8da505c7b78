/*
 * Answers the two HTTP routes for coding assistants: one lists those installed, the other
 * registers the MCP server with one of them by running its command. Both look for the assistants
 * afresh on each request, so a newly installed one shows up without a restart. Detection and the
 * command go through run_blocking, which the handlers await, and failures come back as error
 * responses with a sentence for the user.
 */
#include "core/assistants/assistant_routes.hpp"

#include "core/api/answers.hpp"
#include "core/assistants/assistants.hpp"
#include "core/base/log.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/state_record.hpp"
#include "core/running/command.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace wyvel::assistants {
namespace {

using api::Call;
using api::Response;
namespace http = api::http;

constexpr auto add_limit = std::chrono::seconds(30);
constexpr std::size_t kept_output = 65536;
constexpr std::string_view log_target = "wyvel_core::assistants";

// Keeps the search places beside the entries, so that add_handler can run a program with the same
// PATH it was found on.
struct Detected {
    AssistantSearchPlaces places;
    std::vector<AssistantEntry> entries;
};

Detected detect(const std::filesystem::path& data_dir) {
    Detected out{assistant_search_places(), {}};
    out.entries = detect_assistants(out.places, engine::cli_command_path(data_dir));
    return out;
}

asio::awaitable<Response> list_handler(Call call) {
    // The data folder is read here and moved into the closure, which then needs neither the call
    // nor the engine.
    auto work = [dir = data_dir_of(*call.engine)] { return detect(dir); };
    auto found = co_await run_blocking(std::move(work));
    if (!found) co_return api::error_response({found.error().message(), 500});
    // Starts as an array so that no assistants gives [] and not null.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& entry : found->entries) {
        nlohmann::ordered_json view;
        view["id"] = links::assistant_id_text(entry.id);
        view["label"] = links::assistant_label(entry.id);
        // link and runs are written as null when absent, so a client finds both keys in each
        // entry.
        view["link"] = entry.link ? nlohmann::ordered_json(*entry.link) : nlohmann::ordered_json(nullptr);
        auto runs = assistant_runs(entry);
        view["runs"] = runs ? nlohmann::ordered_json(*runs) : nlohmann::ordered_json(nullptr);
        out.push_back(nlohmann::json(view));
    }
    co_return api::json_response(out);
}


// Refuses with 400 an unknown id, an assistant that isn't installed and one that is registered by
// link; only then does it run the command. Failures from there on answer 500.
asio::awaitable<Response> add_handler(Call call) {
    const std::string given = call.captures.at(0);
    auto id = links::parse_assistant_id(given);
    if (!id) co_return api::error_response({fmt::format("There's no coding assistant called {}.", given), 400});
    const std::string label(links::assistant_label(*id));
    auto work = [dir = data_dir_of(*call.engine)] { return detect(dir); };
    auto found = co_await run_blocking(std::move(work));
    if (!found) co_return api::error_response({found.error().message(), 500});
    // The iterator points into found, which must stay alive and unchanged until the command has
    // been built.
    auto entry = std::ranges::find_if(found->entries, [&](const AssistantEntry& e) { return e.id == *id; });
    if (entry == found->entries.end())
        co_return api::error_response({label + " isn't installed on this computer. Install it, then try again.", 400});
    if (!entry->program) co_return api::error_response({fmt::format("Open {}'s link instead.", label), 400});
    platform::SpawnRequest command{entry->program->string(), entry->args, {{"PATH", found->places.path}}, std::nullopt};
    command.new_session = true;
    // The callback always answers false, so it never asks for the command to be stopped; add_limit
    // bounds the run.
    auto run = [command] {
        return running::run_command_with_cancel(command, add_limit, kept_output, [](std::string_view) { return false; });
    };
    auto ran = co_await run_blocking(std::move(run));
    if (!ran) {
        if (ran.error().code() == running::timed_out_code)
            co_return api::error_response({fmt::format("{} didn't answer within {} seconds.", label, add_limit.count()), 500});
        co_return api::error_response(
            {fmt::format("Couldn't start {}: {}. Check that it's still installed, then try again.", label, ran.error().message()), 500});
    }
    // A command that ran but exited with an error lands here, not in the branch above. One that
    // failed because the server is already registered counts as added and answers with success.
    AddOutcome outcome = read_add_outcome(label, static_cast<int>(ran->status), ran->stdout_bytes, ran->stderr_bytes);
    if (!outcome.added) {
        // The log gets the quoted output, the response the full sentence built around it.
        log::warn(log_target, "couldn't add Quenlo's MCP server", {{"assistant", label}, {"output", outcome.output}});
        co_return api::error_response({outcome.message, 500});
    }
    log::info(log_target, "added Quenlo's MCP server", {{"assistant", label}});
    co_return api::json_response(nlohmann::json{{"message", outcome.message}});
}

} // namespace

// The {id} part of the path is what add_handler reads as captures.at(0).
void add_routes(api::Router& router) {
    router.add(http::verb::get, "/v1/assistants", list_handler);
    router.add(http::verb::post, "/v1/assistants/{id}/add", add_handler);
}

} // namespace wyvel::assistants
