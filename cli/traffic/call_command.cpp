#include "cli/traffic/call_command.hpp"

#include "cli/command_helpers.hpp"
#include "cli/command_site.hpp"
#include "cli/text/json_members.hpp"
#include "cli/text/text_columns.hpp"
#include "cli/work/scratchpad_command.hpp"
#include "core/base/utf8.hpp"
#include "core/client/exchange.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>

namespace wyvel::cli {
namespace {

using Json = nlohmann::json;

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

std::string text_of(const Json& object, const char* name) { return json_text(object, name).value_or(""); }

const Json& object_of(const Json& object, const char* name) {
    static const Json none = Json::object();
    const Json* value = json_member(object, name);
    return value && value->is_object() ? *value : none;
}

client::ClientResult<std::string> read_typed_file(const std::filesystem::path& folder, const std::string& file) {
    auto text = read_text_file(folder, file);
    if (!text) return std::unexpected(client::ClientError::api(text.error().message()));
    return std::move(*text);
}

asio::awaitable<CommandResult> send_call(const Record& send, const sites::SiteView& site, CommandContext& context) {
    auto collection = co_await client::get_value(context.endpoint, site_route(site, "calls"));
    if (!collection) co_return std::unexpected(std::move(collection.error()));
    nlohmann::ordered_json body;
    body["target"] = send.flag("share") ? "share" : "site";
    body["noRedirects"] = send.flag("no_redirects");
    if (auto env = send.text("environment")) {
        auto id = find_collection_entry(json_list(*collection, "environments"), *env, "environment");
        if (!id) co_return std::unexpected(std::move(id.error()));
        body["environment"] = *id;
    }
    const std::string target = send.text("target").value_or("");
    if (target.starts_with('/') || target.find("://") != std::string::npos) {
        auto data = send.text("data");
        if (data && data->starts_with('@')) {
            auto read = read_typed_file(context.current_folder, data->substr(1));
            if (!read) co_return std::unexpected(std::move(read.error()));
            data = std::move(*read);
        }
        nlohmann::ordered_json headers = nlohmann::ordered_json::array();
        for (const auto& header : send.list("headers")) {
            auto parsed = parse_header_arg(header);
            if (!parsed) co_return command_error(parsed.error().message());
            headers.push_back(std::move(*parsed));
        }
        std::string method;
        if (auto given = send.text("method")) {
            for (char c : *given) method += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        } else {
            method = data ? "POST" : "GET";
        }
        nlohmann::ordered_json request{{"method", method}, {"url", target}, {"headers", std::move(headers)}};
        if (data) {
            const bool json = !Json::parse(*data, nullptr, false).is_discarded();
            request["body"] = {{"kind", json ? "json" : "text"}, {"text", *data}};
        }
        body["request"] = std::move(request);
    } else {
        auto id = find_collection_entry(json_list(*collection, "calls"), target, "call");
        if (!id) co_return std::unexpected(std::move(id.error()));
        body["call"] = *id;
    }
    auto sent = co_await client::post_value(context.endpoint, site_route(site, "calls/send"), Json(body));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    if (send.flag("json")) context.console.out(pretty(*sent));
    const Json& outcome = object_of(*sent, "outcome");
    const std::string kind = text_of(outcome, "kind");
    if (kind == "failed") co_return command_error(json_text(outcome, "message").value_or("The call failed"));
    if (kind != "response") co_return command_error("Stopped.");
    if (!send.flag("json")) {
        std::string hops;
        for (const auto& hop : json_list(outcome, "hops")) {
            const Json* status = json_member(hop, "status");
            const Json* ms = json_member(hop, "ms");
            hops += fmt::format("{} {}  {}  {:.0f} ms\n", text_of(hop, "method"), text_of(hop, "url"),
                                status ? status->dump() : "null",
                                std::round(ms && ms->is_number() ? ms->get<double>() : 0.0));
        }
        context.console.err(hops);
        const Json& answer_body = object_of(outcome, "body");
        context.console.out(text_of(answer_body, "text") + "\n");
        if (json_flag(answer_body, "truncated")) {
            const Json* size = json_member(answer_body, "size");
            context.console.err(fmt::format("(the first 1 MB of {} bytes)\n", size ? size->dump() : "null"));
        }
        if (auto request_id = json_whole(*sent, "requestId")) {
            auto caused = co_await client::get_value(context.endpoint, fmt::format("/v1/requests/{}/caused", *request_id));
            if (caused) {
                std::string dumps;
                for (const auto& dump : json_list(*caused, "dumps")) {
                    std::string first;
                    const Json& values = json_list(dump, "values");
                    if (!values.empty() && values[0].is_string()) {
                        first = values[0].get<std::string>();
                        first = first.substr(0, first.find('\n'));
                    }
                    const Json* line = json_member(dump, "line");
                    dumps += fmt::format("{} {}:{}  {}\n", text_of(dump, "kind"), text_of(dump, "file"),
                                         line ? line->dump() : "null", first);
                }
                context.console.err(dumps);
            }
        }
        std::string checks;
        for (const auto& check : json_list(outcome, "checks")) {
            checks += fmt::format("{} {}\n", json_flag(check, "passed") ? "passed" : "failed", text_of(check, "message"));
        }
        context.console.err(checks);
    }
    std::size_t failed = 0;
    for (const auto& check : json_list(outcome, "checks")) {
        const Json* passed = json_member(check, "passed");
        if (passed && passed->is_boolean() && !passed->get<bool>()) ++failed;
    }
    if (failed > 0) co_return command_error(fmt::format("{} of the call's checks failed", failed));
    co_return 0;
}

bool run_item_failed(const Json& item) {
    const Json* status = json_member(item, "status");
    if (!status || status->is_null()) return true;
    const auto failed = json_whole(item, "failed");
    return failed && *failed > 0;
}

asio::awaitable<CommandResult> run_calls(const Record& run, const sites::SiteView& site, CommandContext& context) {
    auto collection = co_await client::get_value(context.endpoint, site_route(site, "calls"));
    if (!collection) co_return std::unexpected(std::move(collection.error()));
    nlohmann::ordered_json body{{"stopOnFailure", run.flag("stop_on_failure")}};
    if (auto folder = run.text("folder")) {
        auto id = find_collection_entry(json_list(*collection, "folders"), *folder, "folder");
        if (!id) co_return std::unexpected(std::move(id.error()));
        body["folder"] = *id;
    }
    if (auto env = run.text("environment")) {
        auto id = find_collection_entry(json_list(*collection, "environments"), *env, "environment");
        if (!id) co_return std::unexpected(std::move(id.error()));
        body["environment"] = *id;
    }
    auto result = co_await client::post_value(context.endpoint, site_route(site, "calls/run"), Json(body));
    if (!result) co_return std::unexpected(std::move(result.error()));
    context.console.out(run.flag("json") ? pretty(*result) : run_table(*result));
    const Json& results = json_list(*result, "results");
    const auto failed = std::count_if(results.begin(), results.end(), run_item_failed);
    if (failed > 0) co_return command_error(fmt::format("{} of {} calls failed", failed, results.size()));
    co_return 0;
}

asio::awaitable<CommandResult> import_calls(const Record& import, const sites::SiteView& site, CommandContext& context) {
    const std::string path = import.text("path").value_or("");
    Json source;
    std::error_code ec;
    std::filesystem::path given(path);
    const auto absolute = given.is_absolute() ? given : context.current_folder / given;
    if (path == "-") {
        auto text = read_stdin_text();
        if (!text) co_return std::unexpected(std::move(text.error()));
        source["kind"] = "text";
        source["text"] = std::move(*text);
    } else if (std::filesystem::is_directory(absolute, ec)) {
        source["kind"] = "folder";
        source["path"] = absolute.lexically_normal().string();
    } else {
        auto text = read_typed_file(context.current_folder, path);
        if (!text) co_return std::unexpected(std::move(text.error()));
        const auto name = given.filename().string();
        source["kind"] = "text";
        source["name"] = name.empty() ? Json(nullptr) : Json(name);
        source["text"] = std::move(*text);
    }
    const bool dry = import.flag("dry_run");
    Json body = Json::object();
    body["source"] = std::move(source);
    body["apply"] = !dry;
    auto answer = co_await client::post_value(context.endpoint, site_route(site, "calls/import"), std::move(body));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const Json& shown = dry ? object_of(*answer, "preview") : *answer;
    if (dry) {
        std::string rows;
        for (const auto& c : json_list(shown, "calls")) {
            const Json& request = object_of(c, "request");
            rows += fmt::format("{} {} {}\n", padded(text_of(request, "method"), 7), padded(text_of(c, "name"), 28),
                                text_of(request, "url"));
        }
        context.console.out(rows);
    } else {
        context.console.out(fmt::format("{} now has {} calls.\n", site.domain, json_list(shown, "calls").size()));
    }
    std::string warnings;
    for (const auto& w : json_list(shown, "warnings")) {
        if (w.is_string()) warnings += w.get<std::string>() + "\n";
    }
    context.console.err(warnings);
    co_return 0;
}

} // namespace

client::ClientResult<std::string> find_collection_entry(const Json& entries, std::string_view wanted, std::string_view kind) {
    const std::string text(trim_unicode_space(wanted));
    auto missing = [&] {
        return std::unexpected(client::ClientError::api(
            fmt::format("There's no {} called {}. See them with: wyvel call list", kind, text)));
    };
    if (!entries.is_array()) return missing();
    for (const auto& entry : entries) {
        if (!matches_id_or_name(text, entry)) continue;
        if (auto id = json_text(entry, "id")) return *id;
        return missing();
    }
    return missing();
}

std::string calls_table(const Json& collection) {
    std::string out;
    const Json& folders = json_list(collection, "folders");
    for (const auto& c : json_list(collection, "calls")) {
        std::string folder;
        if (const Json* id = json_member(c, "folder")) {
            for (const auto& f : folders) {
                if (const Json* fid = json_member(f, "id"); fid && *fid == *id) {
                    folder = text_of(f, "name");
                    break;
                }
            }
        }
        const Json& request = object_of(c, "request");
        out += fmt::format("{} {} {} {} {}\n", padded(text_of(c, "id"), 7), padded(folder, 16),
                           padded(text_of(request, "method"), 7), padded(text_of(c, "name"), 28), text_of(request, "url"));
    }
    return out;
}

std::string run_table(const Json& run) {
    std::string out;
    for (const auto& item : json_list(run, "results")) {
        const auto status = json_whole(item, "status");
        auto message = json_text(item, "message");
        out += fmt::format("{} {} {} {}{}\n", padded(run_item_failed(item) ? "failed" : "passed", 7),
                           padded(text_of(item, "method"), 7), padded(status ? std::to_string(*status) : "-", 4),
                           text_of(item, "name"), message ? "  " + *message : std::string());
    }
    return out;
}

std::string routes_table(const Json& routes) {
    std::string out;
    for (const auto& route : json_list(routes, "routes")) {
        std::vector<std::string> methods;
        for (const auto& m : json_list(route, "methods")) {
            if (m.is_string()) methods.push_back(m.get<std::string>());
        }
        out += fmt::format("{} {} {}\n", padded(fmt::format("{}", fmt::join(methods, "|")), 10), padded(text_of(route, "uri"), 40),
                           text_of(route, "name"));
    }
    return out;
}

asio::awaitable<CommandResult> run_call_command(Record command, CommandContext context) {
    const Record* chosen = command.sub();
    if (!chosen) co_return command_error("Name a call command. Run wyvel call --help.");
    const Record sub = *chosen;
    auto site = co_await resolve_command_site(context.endpoint, sub.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    const std::string& name = sub.name;
    if (name == "list") {
        auto collection = co_await client::get_value(context.endpoint, site_route(*site, "calls"));
        if (!collection) co_return std::unexpected(std::move(collection.error()));
        if (sub.flag("json")) {
            context.console.out(pretty(*collection));
        } else if (json_list(*collection, "calls").empty()) {
            context.console.out(fmt::format("{} has no saved calls. Send one with: wyvel call send /\n", site->domain));
        } else {
            context.console.out(calls_table(*collection));
        }
        co_return 0;
    }
    if (name == "send") co_return co_await send_call(sub, *site, context);
    if (name == "run") co_return co_await run_calls(sub, *site, context);
    if (name == "routes") {
        auto routes = co_await client::get_value(
            context.endpoint, site_route(*site, sub.flag("refresh") ? "routes?refresh=true" : "routes?refresh=false"));
        if (!routes) co_return std::unexpected(std::move(routes.error()));
        context.console.out(sub.flag("json") ? pretty(*routes) : routes_table(*routes));
        co_return 0;
    }
    if (name == "import") co_return co_await import_calls(sub, *site, context);
    if (name == "export") {
        auto text = co_await client::get_value(context.endpoint, site_route(*site, "calls/export?format=http"));
        if (!text) co_return std::unexpected(std::move(text.error()));
        context.console.out(text_of(*text, "text"));
        co_return 0;
    }
    co_return command_error(fmt::format("wyvel call has no command called {}.", name));
}

} // namespace wyvel::cli
