#include "cli/work/scratchpad_command.hpp"

#include "cli/text/json_members.hpp"
#include "cli/command_site.hpp"
#include "cli/text/text_columns.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace wyvel::cli {
namespace {

using Json = nlohmann::json;

// A number as the answer wrote it; 0 when there is none.
std::string number_of(const Json& object, const char* name) {
    const Json* value = json_member(object, name);
    return value && value->is_number() ? value->dump() : std::string("0");
}

// The code to run: --code, a file, or standard input for "-" and for nothing.
client::ClientResult<std::string> code_to_run(const Record& run, const std::filesystem::path& folder) {
    if (auto code = run.text("code")) return *code;
    const auto file = run.text("file");
    if (!file || *file == "-") return read_stdin_text();
    std::filesystem::path path(*file);
    if (path.is_relative()) path = folder / path;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        return std::unexpected(client::ClientError::api(fmt::format("Couldn't read {}: {}", *file, std::strerror(errno))));
    }
    if (!is_utf8(text.str())) {
        return std::unexpected(client::ClientError::api(fmt::format("Couldn't read {}: stream did not contain valid UTF-8", *file)));
    }
    return text.str();
}

// Prints the outcome's events; the text of the last error, when the run ended with one.
std::optional<std::string> print_events(const Json& outcome, const Console& console) {
    std::optional<std::string> failure;
    const std::string status = json_text(outcome, "status").value_or("");
    const Json& events = outcome.is_object() && outcome.contains("events") ? outcome["events"] : Json::array();
    for (const auto& event : events) {
        const std::string type = json_text(event, "type").value_or("");
        if (type == "output") {
            (json_text(event, "stream").value_or("") == "stderr" ? console.err : console.out)(json_text(event, "text").value_or(""));
        } else if (type == "context") {
            const std::string version = json_text(event, "version").value_or("");
            console.err((version.empty() ? json_text(outcome, "driver").value_or("") : version) + "\n");
        } else if (type == "result") {
            console.out(json_text(event, "text").value_or("") + "\n");
        } else if (type == "dump") {
            const Json& values = event.contains("values") && event["values"].is_array() ? event["values"] : Json::array();
            if (json_text(event, "kind").value_or("") == "query") {
                const std::string first = values.empty() || !values[0].is_string() ? "" : values[0].get<std::string>();
                console.err(fmt::format("query {}  {}\n", json_text(event, "meta").value_or(""), first));
            } else {
                console.out(fmt::format("{} {}:{}\n", json_text(event, "kind").value_or(""), json_text(event, "file").value_or(""), number_of(event, "line")));
                for (const auto& value : values) console.out((value.is_string() ? value.get<std::string>() : value.dump()) + "\n");
            }
        } else if (type == "error") {
            const std::string file = json_text(event, "file").value_or("");
            const std::string line = number_of(event, "line");
            const std::string where = file == "Scratchpad" ? " on line " + line
                                      : file.empty()       ? std::string()
                                                           : fmt::format(" in {}:{}", file, line);
            failure = fmt::format("{}{}: {}", json_text(event, "class").value_or(""), where, json_text(event, "message").value_or(""));
        } else if (type == "note") {
            if (status == "timedOut") {
                failure = json_text(event, "text").value_or("");
            } else {
                console.err(json_text(event, "text").value_or("") + "\n");
            }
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
    auto outcome = co_await client::post_value(context.endpoint, "/v1/sites/" + site->id + "/run", std::move(body));
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    if (!outcome->is_object()) co_return command_error("invalid type: expected struct RunOutcome");
    const bool json = run.flag("json");
    std::optional<std::string> failure;
    if (json) {
        context.console.out(outcome->dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    } else {
        failure = print_events(*outcome, context.console);
    }
    const std::string status = json_text(*outcome, "status").value_or("");
    if (status == "done") co_return 0;
    if (failure) co_return command_error(*failure);
    if (status == "stopped") co_return command_error("The run was stopped.");
    if (status == "timedOut") co_return command_error(fmt::format("The run was stopped after {} seconds.", timeout));
    co_return command_error("The run failed.");
}

asio::awaitable<CommandResult> list_scratchpads(Record list, CommandContext context) {
    auto site = co_await resolve_command_site(context.endpoint, list.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    auto answer = co_await client::get_value(context.endpoint, "/v1/scratchpads?site=" + site->id);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (!answer->is_array()) co_return command_error("invalid type: expected a sequence");
    if (list.flag("json")) {
        context.console.out(answer->dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    } else if (answer->empty()) {
        context.console.out(fmt::format("{} has no scratchpads. Run code with: wyvel scratchpad run --code \"…\"\n", site->domain));
    } else {
        context.console.out(scratchpad_lines(*answer));
    }
    co_return 0;
}

} // namespace

client::ClientResult<std::string> read_stdin_text() {
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(client::ClientError::api(std::strerror(errno)));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!is_utf8(text)) return std::unexpected(client::ClientError::api("stream did not contain valid UTF-8"));
    return text;
}

std::string scratchpad_lines(const Json& list) {
    std::string out;
    for (const auto& pad : list) {
        std::string first;
        const std::string code = json_text(pad, "code").value_or("");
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
        out += padded(json_text(pad, "id").value_or(""), 6) + " " + padded(json_text(pad, "title").value_or(""), 24) + " " + first + "\n";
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
