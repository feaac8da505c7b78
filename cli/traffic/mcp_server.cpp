#include "cli/traffic/mcp_server.hpp"

#include "cli/text/json_members.hpp"
#include "core/agent_tools/catalogue.hpp"
#include "core/agent_tools/dispatcher.hpp"
#include "core/base/error.hpp"
#include "core/base/utf8.hpp"
#include "core/base/text/version.hpp"
#include "core/client/exchange.hpp"
#include "core/codec/json_codec.hpp"
#include "core/running/command.hpp"

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace wyvel::cli {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> supported_versions = {"2024-11-05", "2025-03-26", "2025-06-18"};
constexpr std::size_t max_line_bytes = 16u << 20;
constexpr auto artisan_limit = std::chrono::seconds(300);
constexpr std::size_t artisan_output_bytes = 1u << 20;

const char* const instructions =
    "Quenlo serves local sites at https://<name>.test and runs their PHP, Python and Node processes, databases, mail "
    "and dumps. Use these tools to inspect requests, dumps, logs and mail while debugging, and to run Artisan with the "
    "site's PHP. Work through a site's tasks: list them, claim one, post progress with task_note, then ask for review "
    "with task_review, or say what's in the way with task_block. Claim for as long as the work will take, in seconds "
    "(the default is 300, five minutes), and claim the task again before the claim runs out on longer work, or another "
    "agent may pick it up. To hand the writing of a change you planned to Quenlo's local model, make a branch "
    "workspace with add_workspace, call delegate_to_local with the task and the files, then review what it wrote with "
    "site_changes before keeping it.";

template <class T>
T run_to_end(asio::awaitable<T> task) {
    asio::io_context io(1);
    std::optional<T> out;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e) out = std::move(value);
    });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

json initialize_result(const json& params) {
    std::string version = "2025-06-18";
    if (params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string()) {
        const std::string asked = params["protocolVersion"];
        if (std::ranges::find(supported_versions, asked) != supported_versions.end()) version = asked;
    }
    return {{"protocolVersion", version},
            {"capabilities", {{"tools", json::object()}}},
            {"serverInfo", {{"name", "wyvel"}, {"version", std::string(wyvel::version())}}},
            {"instructions", instructions}};
}

agent_tools::ToolResult run_artisan(const fs::path& endpoint, const json& args) {
    std::string site = agent_tools::site_arg_plain(args);
    auto state = run_to_end(client::get_value(endpoint, "/v1/state"));
    if (!state) return std::unexpected(state.error().text());
    std::optional<std::string> folder;
    for (const auto& entry : json_list(*state, "sites")) {
        if (json_text(entry, "id") == site) {
            folder = json_text(entry, "path").value_or("");
            break;
        }
    }
    if (!folder) return std::unexpected("There's no site called " + site);
    std::error_code failed;
    fs::path self = fs::read_symlink("/proc/self/exe", failed);
    if (failed) return std::unexpected(failed.message());
    platform::SpawnRequest command{self.string(), {"php", "artisan"}, {{"NO_COLOR", "1"}}, *folder};
    const json& given = agent_tools::arg(args, "args");
    if (given.is_array()) {
        for (const auto& word : given)
            if (word.is_string()) command.args.push_back(word.get<std::string>());
    } else if (given.is_string()) {
        std::string_view text = given.get_ref<const std::string&>();
        std::size_t pos = 0;
        while (pos < text.size()) {
            while (pos < text.size() && unicode_space_at(text, pos)) pos += unicode_space_at(text, pos);
            std::size_t start = pos;
            while (pos < text.size() && !unicode_space_at(text, pos)) ++pos;
            if (pos > start) command.args.emplace_back(text.substr(start, pos - start));
        }
    }
    command.args.push_back("--no-interaction");
    // The child reads nothing: its standard input is /dev/null, and it is stopped, with all it
    // started, once the limit has passed; only the last MiB of each stream is kept.
    auto ran = running::run_command_with_cancel(command, artisan_limit, artisan_output_bytes, [](std::string_view) { return false; });
    if (!ran) {
        if (ran.error().code() == running::timed_out_code)
            return std::unexpected(fmt::format("Artisan didn't finish within {} seconds, so Quenlo stopped it.", artisan_limit.count()));
        return std::unexpected(ran.error().message());
    }
    std::string output = utf8_lossy(ran->stdout_bytes) + utf8_lossy(ran->stderr_bytes);
    if (ran->status == 0) return output;
    return std::unexpected("Artisan exited with " + platform::exit_code_text(ran->status) + ":\n" + output);
}

json tool_result(const agent_tools::ToolResult& result) {
    json content = json::array({{{"type", "text"}, {"text", result ? *result : result.error()}}});
    json out = {{"content", content}};
    if (!result) out["isError"] = true;
    return out;
}

bool missing(const json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return trim_unicode_space(value.get_ref<const std::string&>()).empty();
    if (value.is_array()) return value.empty();
    return false;
}

json protocol_error(int code, std::string_view text, json id) {
    return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", text}}}};
}

Status write_all(std::string_view text) {
    while (!text.empty()) {
        ssize_t wrote = ::write(STDOUT_FILENO, text.data(), text.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error("standard output"));
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

} // namespace

std::optional<std::string> check_tool_call(std::string_view name, const json& args) {
    json entry = agent_tools::find_tool(name);
    if (entry.is_null()) return "Unknown tool " + std::string(name);
    if (agent_tools::checks_own_arguments(name)) return std::nullopt;
    std::vector<std::string> absent;
    const json& required = entry["inputSchema"]["required"];
    for (const auto& key : required) {
        if (!key.is_string()) continue;
        if (missing(agent_tools::arg(args, key.get<std::string>()))) absent.push_back(key.get<std::string>());
    }
    if (absent.empty()) return std::nullopt;
    std::string joined;
    for (const auto& key : absent) joined += (joined.empty() ? "" : ", ") + key;
    return "Missing argument: " + joined;
}

std::optional<json> mcp_answer(const McpEndpoint& endpoint, std::string_view line) {
    // The strict reader bounds nesting: a line nested 100,000 deep is a parse error, not a crash.
    auto parsed = codec::decode_json<json>(line);
    if (!parsed) return protocol_error(-32700, "Parse error", nullptr);
    json message = std::move(*parsed);
    if (!message.is_object()) return protocol_error(-32600, "Invalid Request", nullptr);
    // Notifications, and answers to requests this server never makes, get no answer.
    if (!message.contains("id")) return std::nullopt;
    const json& id = message["id"];
    if (!id.is_string() && !id.is_number() && !id.is_null()) return protocol_error(-32600, "Invalid Request", nullptr);
    json params = message.contains("params") ? message["params"] : json();
    std::string method = message.contains("method") && message["method"].is_string() ? message["method"].get<std::string>() : "";
    json answer = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
    if (method == "initialize") {
        answer["result"] = initialize_result(params);
    } else if (method == "ping") {
        answer["result"] = json::object();
    } else if (method == "tools/list") {
        answer["result"] = {{"tools", agent_tools::tools_catalogue()}};
    } else if (method == "tools/call") {
        std::string name = params.is_object() && params.contains("name") && params["name"].is_string() ? params["name"].get<std::string>() : "";
        json args = params.is_object() && params.contains("arguments") ? params["arguments"] : json::object();
        agent_tools::ToolResult result;
        if (auto refused = check_tool_call(name, args)) {
            result = std::unexpected(*refused);
        } else if (!endpoint) {
            result = std::unexpected(endpoint.error().text());
        } else if (name == "run_artisan") {
            result = run_artisan(*endpoint, args);
        } else {
            result = run_to_end(agent_tools::call_tool(agent_tools::socket_host(*endpoint), name, args));
        }
        answer["result"] = tool_result(result);
    } else {
        answer["error"] = {{"code", -32601}, {"message", "Unknown method " + method}};
    }
    return answer;
}

Status serve_mcp(const McpEndpoint& endpoint) {
    // An assistant that closes its end makes the next write fail, which ends the server with status 1.
    ::signal(SIGPIPE, SIG_IGN);
    std::string buffer;
    bool ended = false;
    // Set while the rest of an over-long line is read past, up to its line feed.
    bool skipping = false;
    char chunk[65536];
    auto answer_line = [&](std::optional<json> answer) -> Status {
        if (!answer) return {};
        return write_all(agent_tools::compact(*answer) + "\n");
    };
    while (true) {
        auto newline = buffer.find('\n');
        if (skipping) {
            if (newline == std::string::npos) {
                buffer.clear();
            } else {
                buffer.erase(0, newline + 1);
                skipping = false;
                continue;
            }
        } else if (newline == std::string::npos && buffer.size() > max_line_bytes) {
            // Too long to hold: answered as unreadable, and the server reads on from the next line.
            buffer.clear();
            skipping = true;
            if (auto wrote = answer_line(protocol_error(-32700, "Parse error", nullptr)); !wrote) return wrote;
            continue;
        }
        if (newline == std::string::npos && !ended) {
            ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno_error("standard input"));
            }
            if (got == 0) ended = true;
            buffer.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (newline == std::string::npos && (buffer.empty() || skipping)) return {};
        std::string line = newline == std::string::npos ? std::move(buffer) : buffer.substr(0, newline);
        buffer.erase(0, newline == std::string::npos ? buffer.size() : newline + 1);
        if (line.ends_with('\r')) line.pop_back();
        if (trim_unicode_space(line).empty()) continue;
        auto answer = is_utf8(line) ? mcp_answer(endpoint, line) : protocol_error(-32700, "Parse error", nullptr);
        if (auto wrote = answer_line(std::move(answer)); !wrote) return wrote;
    }
}

} // namespace wyvel::cli
