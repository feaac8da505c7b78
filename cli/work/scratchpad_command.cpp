#include "cli/work/scratchpad_command.hpp"

#include "cli/command_helpers.hpp"
#include "cli/command_site.hpp"
#include "cli/text/text_columns.hpp"
#include "core/api/records/scratchpad_records.hpp"
#include "core/base/utf8.hpp"
#include "core/client/exchange.hpp"
#include "core/codec/json_codec.hpp"

#include <fmt/format.h>

#include <unistd.h>


namespace wyvel::cli {
namespace {

using Json = nlohmann::json;

// Written from the record read back, so members keep the daemon's order.
std::string pretty(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The code to run: --code, a file, or standard input for "-" and for nothing.
client::ClientResult<std::string> code_to_run(const Record& run, const std::filesystem::path& folder) {
    if (auto code = run.text("code")) return *code;
    const auto file = run.text("file");
    if (!file || *file == "-") return read_stdin_text();
    auto text = read_text_file(folder, *file);
    if (!text) return std::unexpected(client::ClientError::api(text.error().message()));
    return std::move(*text);
}

// Prints the outcome's events; the text of the last error, when the run ended with one.
std::optional<std::string> print_events(const api::RunOutcome& outcome, const Console& console) {
    namespace events = api::run_events;
    std::optional<std::string> failure;
    for (const auto& event : outcome.events) {
        if (const auto* output = std::get_if<events::Output>(&event)) {
            (output->stream == events::OutputStream::stderr_ ? console.err : console.out)(output->text);
        } else if (const auto* context = std::get_if<events::Context>(&event)) {
            console.err(context->version.value_or(outcome.driver) + "\n");
        } else if (const auto* result = std::get_if<events::Result>(&event)) {
            console.out(result->text + "\n");
        } else if (const auto* dump = std::get_if<api::Dump>(&event)) {
            if (dump->kind == "query") {
                const std::string first = dump->values.empty() ? "" : dump->values.front();
                console.err(fmt::format("query {}  {}\n", dump->meta.value_or(""), first));
            } else {
                console.out(fmt::format("{} {}:{}\n", dump->kind, dump->file, dump->line));
                for (const auto& value : dump->values) console.out(value + "\n");
            }
        } else if (const auto* error = std::get_if<events::Error>(&event)) {
            const std::string where = error->file == "Scratchpad" ? fmt::format(" on line {}", error->line)
                                      : error->file.empty()       ? std::string()
                                                                  : fmt::format(" in {}:{}", error->file, error->line);
            failure = fmt::format("{}{}: {}", error->class_, where, error->message);
        } else if (const auto* note = std::get_if<events::Note>(&event)) {
            if (outcome.status == api::RunStatus::timed_out) failure = note->text;
            else console.err(note->text + "\n");
        }
    }
    return failure;
}

asio::awaitable<CommandResult> run_code(Record run, CommandContext context) {
    auto code = code_to_run(run, context.current_folder);
    if (!code) co_return std::unexpected(std::move(code.error()));
    auto site = co_await resolve_command_site(context.endpoint, run.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    const std::uint64_t timeout = run.number("timeout").value_or(60);
    Json body{{"code", *code}, {"timeout", timeout}};
    auto answer = co_await client::post_value(context.endpoint, "/v1/sites/" + site->id + "/run", std::move(body));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // Read whole: an answer without its status or events would otherwise pass for a run that ended well.
    auto outcome = codec::decode_json_value<api::RunOutcome>(*answer);
    if (!outcome) co_return std::unexpected(client::ClientError::transport(outcome.error().reader_text()));
    std::optional<std::string> failure;
    if (run.flag("json")) {
        context.console.out(pretty(codec::encode_json(*outcome)));
    } else {
        failure = print_events(*outcome, context.console);
    }
    switch (outcome->status) {
    case api::RunStatus::done: co_return 0;
    case api::RunStatus::stopped: co_return command_error(failure.value_or("The run was stopped."));
    case api::RunStatus::timed_out:
        co_return command_error(failure.value_or(fmt::format("The run was stopped after {} seconds.", timeout)));
    case api::RunStatus::running:
    case api::RunStatus::failed: break;
    }
    co_return command_error(failure.value_or("The run failed."));
}

// Read from the answer's own text, as a parsed value would keep only the last of a member given
// twice. Its errors drop the text's position so they read as every other record reader's. A body
// that isn't JSON reads as the string it holds, an empty one as null.
codec::Decoded<std::vector<api::ScratchpadInfo>> read_scratchpads(const std::string& body) {
    if (!body.empty()) {
        auto pads = codec::decode_json<std::vector<api::ScratchpadInfo>>(body);
        if (pads) return pads;
        if (pads.error().kind == codec::ErrorKind::data) {
            pads.error().position.reset();
            return pads;
        }
    }
    return codec::decode_json_value<std::vector<api::ScratchpadInfo>>(body.empty() ? Json(nullptr)
                                                                                   : Json(utf8_lossy(body)));
}

asio::awaitable<CommandResult> list_scratchpads(Record list, CommandContext context) {
    auto site = co_await resolve_command_site(context.endpoint, list.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    auto answer = co_await client::send_for_text(context.endpoint, client::Method::get,
                                                 "/v1/scratchpads?site=" + site->id, std::nullopt);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto pads = read_scratchpads(*answer);
    if (!pads) co_return std::unexpected(client::ClientError::transport(pads.error().reader_text()));
    if (list.flag("json")) {
        context.console.out(pretty(codec::encode_json(*pads)));
    } else if (pads->empty()) {
        context.console.out(fmt::format("{} has no scratchpads. Run code with: wyvel scratchpad run --code \"…\"\n", site->domain));
    } else {
        context.console.out(scratchpad_lines(*pads));
    }
    co_return 0;
}

} // namespace

client::ClientResult<std::string> read_stdin_text() {
    auto text = read_utf8_to_end(STDIN_FILENO);
    if (!text) return std::unexpected(client::ClientError::api(text.error().message()));
    return std::move(*text);
}

std::string scratchpad_lines(const std::vector<api::ScratchpadInfo>& pads) {
    std::string out;
    for (const auto& pad : pads) {
        std::string first;
        const std::string& code = pad.code;
        for (std::size_t start = 0; start <= code.size();) {
            std::size_t end = code.find('\n', start);
            if (end == std::string::npos) end = code.size();
            const auto trimmed = trim_unicode_space(std::string_view(code).substr(start, end - start));
            if (!trimmed.empty()) {
                first = std::string(trimmed);
                break;
            }
            start = end + 1;
        }
        out += padded(pad.id, 6) + " " + padded(pad.title, 24) + " " + first + "\n";
    }
    return out;
}

asio::awaitable<CommandResult> run_scratchpad_command(Record command, CommandContext context) {
    const Record* sub = command.sub();
    if (sub && sub->name == "run") co_return co_await run_code(*sub, std::move(context));
    if (sub && sub->name == "list") co_return co_await list_scratchpads(*sub, std::move(context));
    co_return command_error("Name a scratchpad command: run or list. Run wyvel scratchpad --help.");
}

} // namespace wyvel::cli
