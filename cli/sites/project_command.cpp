#include "cli/sites/project_command.hpp"

#include "cli/text/json_members.hpp"
#include "cli/command_site.hpp"
#include "cli/text/terminal_text.hpp"
#include "core/api/records/site_records.hpp"
#include "core/client/exchange.hpp"
#include "core/codec/json_codec.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>

namespace wyvel::cli {
namespace {

using Json = nlohmann::json;

constexpr const char* project_file = "wyvel.toml";
constexpr const char* trust_hint = "Run `wyvel project trust` to review it.";
constexpr const char* own_wins = "Quenlo's own wins for now";
constexpr const char* needs_terminal = "Trusting a folder needs you at a terminal. Run `wyvel project trust` yourself, "
                                       "or trust it in the site's settings in Quenlo.";

const Json& object_member(const Json& object, const char* name) {
    static const Json empty = Json::object();
    if (!object.is_object()) return empty;
    auto found = object.find(name);
    return found != object.end() && found->is_object() ? *found : empty;
}

std::string element_text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

std::string source_label(const std::string& source) { return source == "wyvel" ? "Quenlo" : reveal_hidden_chars(source); }

std::string with_source_label(std::string line, const Json& source) {
    if (!source.is_string()) return line;
    return fmt::format("{} ({})", line, source_label(source.get<std::string>()));
}

// A sources object's text members in ascending order of their names.
std::map<std::string, std::string> text_sources(const Json& sources) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : sources.items()) {
        if (value.is_string()) out.emplace(name, value.get<std::string>());
    }
    return out;
}

std::string counted(std::size_t count, std::string_view noun) {
    return count == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", count, noun);
}

std::string trust_line(const Json& project) {
    const std::string trust = json_text(project, "trust").value_or("");
    const std::size_t processes = json_list(project, "processes").size();
    const std::size_t services = json_list(project, "services").size();
    const bool env = !object_member(project, "env").empty();
    if (trust == "trusted") return "Trusted";
    if (trust == "changed") {
        const std::string because = json_text(project, "changedBecause").value_or("");
        if (because == "env" && env) return fmt::format("{}'s env variables changed since you trusted it. {}", project_file, trust_hint);
        if (because == "folder") {
            return fmt::format("This folder changed since you trusted it: it was moved or replaced, became a repository's "
                               "root, or has a file Quenlo can't read. {}",
                               trust_hint);
        }
        if (!env || processes > 0 || services > 0) {
            return fmt::format("{} changed what it runs since you trusted it. {}", project_file, trust_hint);
        }
        if (because == "runs") {
            return fmt::format("{} changed since you trusted it: its env variables reach only PHP's requests until you "
                               "trust it again. {}",
                               project_file, trust_hint);
        }
        return fmt::format("{}'s env variables changed since you trusted it. {}", project_file, trust_hint);
    }
    std::vector<std::string> parts;
    if (processes > 0) parts.push_back("runs " + counted(processes, "command"));
    if (services > 0) parts.push_back("starts " + counted(services, "service"));
    if (!parts.empty()) return fmt::format("Not trusted: it {}. {}", fmt::join(parts, " and "), trust_hint);
    if (env) return fmt::format("Not trusted: its env variables reach only PHP's requests until you trust it. {}", trust_hint);
    return "Not trusted. Nothing in it needs trust.";
}

bool is_trusted(const Json& project) { return json_text(project, "trust").value_or("") == "trusted"; }

bool needs_trust(const Json& project) {
    return !is_trusted(project) && (!json_list(project, "processes").empty() ||
                                    !json_list(project, "services").empty() ||
                                    !object_member(project, "env").empty());
}

std::string shown_folder(const Json& project) { return reveal_hidden_chars(json_text(project, "folder").value_or("")); }

std::string trust_grant_text(const Json& project) {
    std::vector<std::string> lines;
    for (const auto& process : json_list(project, "processes")) {
        const char* when = json_flag(process, "once")           ? "when you choose Run"
                           : json_flag(process, "startOnVisit") ? "when the site gets its first visit"
                           : json_flag(process, "keepRunning")  ? "and keep it running"
                                                                  : "when you start it";
        std::string line = fmt::format("  Run {}: {}, {}", reveal_hidden_chars(json_text(process, "name").value_or("")),
                                       reveal_hidden_chars(json_text(process, "command").value_or("")), when);
        if (json_flag(process, "overridden")) line += fmt::format(" ({})", own_wins);
        lines.push_back(std::move(line));
    }
    for (const auto& service : json_list(project, "services")) {
        lines.push_back("  Start " + reveal_hidden_chars(element_text(service)));
    }
    const auto& env_sources = object_member(object_member(project, "sources"), "env");
    for (const auto& [name, value] : text_sources(object_member(project, "env"))) {
        std::string line = fmt::format("  Give the site's server, processes and terminals {}={}", reveal_hidden_chars(name),
                                       reveal_hidden_chars(value));
        if (json_text(env_sources, name.c_str()).value_or("") == "wyvel") line += fmt::format(" ({})", own_wins);
        lines.push_back(std::move(line));
    }
    const bool repo = json_flag(project, "repo");
    if (repo) lines.push_back("  Run this repository's Git hooks when you commit from Quenlo");
    std::string out;
    if (lines.empty()) {
        out = fmt::format("Nothing in {}'s files runs yet.\n", shown_folder(project));
    } else {
        out = fmt::format("Trusting {} lets Quenlo:\n", shown_folder(project));
        for (const auto& line : lines) out += line + "\n";
    }
    out += repo ? "Quenlo asks again when what it runs, the repository's hooks or its Git settings change.\n"
                : "Quenlo asks again when what it runs changes.\n";
    return out;
}

std::vector<std::string> replacement_lines(const Json& project) {
    std::vector<std::string> lines;
    for (const auto& entry : json_list(project, "replaces")) lines.push_back(describe_replacement(entry));
    return lines;
}

asio::awaitable<client::ClientResult<bool>> asked_yes(Console console, std::string question) {
    co_return co_await read_yes_no(console, [&] { console.out(question); });
}

asio::awaitable<CommandResult> apply_project(Json project, std::string name, bool yes, CommandContext context) {
    const bool trust = needs_trust(project);
    const auto replaces = replacement_lines(project);
    bool go = true;
    if (trust) {
        if (!context.console.interactive) co_return command_error(needs_terminal);
        std::string question = trust_grant_text(project);
        for (const auto& line : replaces) question += "  Replace Quenlo's " + line + "\n";
        question += fmt::format("Trust {} and apply {}? [y/N] ", shown_folder(project), project_file);
        auto answer = co_await asked_yes(context.console, std::move(question));
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        go = *answer;
    } else if (!yes && !replaces.empty()) {
        if (!context.console.interactive) {
            co_return command_error(fmt::format("Applying {} replaces Quenlo's settings: {}. Run `wyvel project apply` at "
                                                "a terminal to confirm, or add --yes.",
                                                project_file, fmt::join(replaces, ", ")));
        }
        std::string question = fmt::format("Applying {} replaces Quenlo's settings:\n", project_file);
        for (const auto& line : replaces) question += "  Replace Quenlo's " + line + "\n";
        question += fmt::format("Apply {}? [y/N] ", project_file);
        auto answer = co_await asked_yes(context.console, std::move(question));
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        go = *answer;
    }
    if (!go) {
        context.console.out(fmt::format("Didn't apply {}. Nothing changed.\n", project_file));
        co_return 0;
    }
    Json body = Json::object();
    if (trust) {
        body["trust"] = true;
        body["fingerprint"] = project.contains("fingerprint") ? project["fingerprint"] : Json(nullptr);
    }
    Json keys = Json::array();
    for (const auto& entry : json_list(project, "replaces")) {
        keys.push_back(entry.is_object() && entry.contains("key") ? entry["key"] : Json(nullptr));
    }
    body["replace"] = std::move(keys);
    auto applied = co_await client::post_value(context.endpoint, "/v1/sites/" + name + "/project/apply", std::move(body));
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    // Read whole: an answer without its lists would pass for an apply that did nothing.
    auto report = codec::decode_json_value<project::ApplyReport>(*applied);
    if (!report) co_return std::unexpected(client::ClientError::transport(report.error().reader_text()));
    context.console.out(print_apply_result(*report) + "\n");
    co_return 0;
}

asio::awaitable<CommandResult> trust_project(Json project, std::string name, CommandContext context) {
    const std::string folder = shown_folder(project);
    if (is_trusted(project)) {
        context.console.out(folder + " is already trusted.\n");
        co_return 0;
    }
    if (!context.console.interactive) co_return command_error(needs_terminal);
    auto go = co_await asked_yes(context.console, trust_grant_text(project) + fmt::format("Trust {}? [y/N] ", folder));
    if (!go) co_return std::unexpected(std::move(go.error()));
    if (!*go) {
        context.console.out("Not trusted. Nothing changed.\n");
        co_return 0;
    }
    Json body{{"fingerprint", project.contains("fingerprint") ? project["fingerprint"] : Json(nullptr)}};
    auto trusted = co_await client::post_value(context.endpoint, "/v1/sites/" + name + "/project/trust", std::move(body));
    if (!trusted) co_return std::unexpected(std::move(trusted.error()));
    context.console.out(fmt::format("Trusted {}.\n", folder));
    bool runs_again = false;
    for (const auto& process : json_list(project, "processes")) {
        if (!json_flag(process, "overridden") && (json_flag(process, "keepRunning") || json_flag(process, "startOnVisit"))) {
            runs_again = true;
        }
    }
    const bool services = !json_list(project, "services").empty();
    if (json_text(project, "trust").value_or("") == "changed") {
        if (runs_again) context.console.out("Its processes that keep running start again.\n");
        if (services) context.console.out("Run `wyvel project apply` to start its services.\n");
    } else if (runs_again || services) {
        context.console.out("Run `wyvel project apply` to start its processes and services.\n");
    }
    co_return 0;
}

} // namespace

std::string format_setting_value(std::string_view raw_key, std::string_view raw_value) {
    const std::string key = reveal_hidden_chars(raw_key);
    const std::string value = reveal_hidden_chars(raw_value);
    if (key == "php") return "PHP " + value;
    if (key == "node") return "Node " + value;
    if (key == "secure") return std::string("HTTPS ") + (value == "true" ? "on" : "off");
    if (key == "docroot") return "document root " + value;
    if (key.starts_with("env.")) return key.substr(4) + "=" + value;
    if (key.size() >= 10 && key.starts_with("processes.")) return fmt::format("process {}: {}", key.substr(10), value);
    return key + " " + value;
}

std::string describe_replacement(const Json& entry) {
    const std::string key = json_text(entry, "key").value_or("");
    return fmt::format("{} with {}'s {}", format_setting_value(key, json_text(entry, "wyvel").value_or("")),
                       reveal_hidden_chars(json_text(entry, "fileName").value_or("")),
                       format_setting_value(key, json_text(entry, "file").value_or("")));
}

std::string print_project_view(const Json& project, const std::optional<std::string>& php,
                               const std::optional<std::string>& node) {
    std::vector<std::string> lines;
    std::vector<std::string> read;
    if (json_flag(project, "committed")) read.push_back("wyvel.toml");
    if (json_flag(project, "local")) read.push_back("wyvel.local.toml");
    if (!read.empty()) lines.push_back(fmt::format("Read from {}.", fmt::join(read, " and ")));
    const Json& sources = object_member(project, "sources");
    auto source = [&](const char* name) { return sources.contains(name) ? sources[name] : Json(); };
    if (php) lines.push_back(with_source_label("PHP " + reveal_hidden_chars(*php), source("php")));
    if (node) lines.push_back(with_source_label("Node " + reveal_hidden_chars(*node), source("node")));
    if (project.contains("docroot") && project["docroot"].is_string() && source("docroot").is_string()) {
        lines.push_back(fmt::format("Document root {} ({})", reveal_hidden_chars(project["docroot"].get<std::string>()),
                                    source_label(source("docroot").get<std::string>())));
    }
    if (project.contains("secure") && project["secure"].is_boolean() && source("secure").is_string()) {
        lines.push_back(fmt::format("HTTPS {} ({})", project["secure"].get<bool>() ? "on" : "off",
                                    source_label(source("secure").get<std::string>())));
    }
    for (const auto& [alias, from] : text_sources(object_member(sources, "aliases"))) {
        lines.push_back(fmt::format("Alias {} ({})", reveal_hidden_chars(alias), source_label(from)));
    }
    const Json& env = object_member(project, "env");
    for (const auto& [name, from] : text_sources(object_member(sources, "env"))) {
        const bool valued = env.contains(name) && env[name].is_string() && from != "wyvel";
        lines.push_back(valued ? fmt::format("Env {}={} ({})", reveal_hidden_chars(name),
                                             reveal_hidden_chars(env[name].get<std::string>()), source_label(from))
                               : fmt::format("Env {} ({})", reveal_hidden_chars(name), source_label(from)));
    }
    const Json& process_sources = object_member(sources, "processes");
    for (const auto& process : json_list(project, "processes")) {
        std::string line = fmt::format("Process {}: {}", reveal_hidden_chars(json_text(process, "name").value_or("")),
                                       reveal_hidden_chars(json_text(process, "command").value_or("")));
        const std::string id = json_text(process, "id").value_or("");
        lines.push_back(json_flag(process, "overridden")
                            ? fmt::format("{} ({})", line, own_wins)
                            : with_source_label(line, process_sources.contains(id) ? process_sources[id] : Json()));
    }
    for (const auto& service : json_list(project, "services")) {
        lines.push_back("Service " + reveal_hidden_chars(element_text(service)));
    }
    lines.push_back(trust_line(project));
    for (const auto& entry : json_list(project, "differs")) {
        const std::string key = json_text(entry, "key").value_or("");
        lines.push_back(fmt::format("{} asks for {}; Quenlo's setting applies: {}.",
                                    reveal_hidden_chars(json_text(entry, "fileName").value_or("")),
                                    format_setting_value(key, json_text(entry, "file").value_or("")),
                                    format_setting_value(key, json_text(entry, "wyvel").value_or(""))));
    }
    if (!json_list(project, "replaces").empty()) lines.push_back("Run `wyvel project apply` to use the file's.");
    for (const auto& problem : json_list(project, "problems")) {
        const std::string key = json_text(problem, "key").value_or("");
        const std::string file = reveal_hidden_chars(json_text(problem, "file").value_or(""));
        const std::string text = reveal_hidden_chars(json_text(problem, "text").value_or(""));
        lines.push_back(key.empty() ? fmt::format("In {}: {}", file, text)
                                    : fmt::format("In {}, {}: {}", file, reveal_hidden_chars(key), text));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string print_apply_result(const project::ApplyReport& report) {
    auto texts = [](const std::vector<std::string>& names) {
        std::vector<std::string> out;
        for (const auto& name : names) out.push_back(reveal_hidden_chars(name));
        return out;
    };
    std::vector<std::string> lines{fmt::format("Applied {}", project_file)};
    const auto cleared = texts(report.cleared);
    if (!cleared.empty()) {
        std::vector<std::string> labels;
        bool runtime = false;
        for (const auto& name : cleared) {
            runtime = runtime || name == "php" || name == "node";
            labels.push_back(name == "php"       ? "PHP"
                             : name == "node"    ? "Node"
                             : name == "secure"  ? "HTTPS"
                             : name == "docroot" ? "document root"
                                                 : name);
        }
        lines.push_back(fmt::format("Uses the file's {} now, not Quenlo's.", fmt::join(labels, " and ")));
        if (runtime) lines.push_back("Processes already running keep their version until they restart.");
    }
    if (const auto installed = texts(report.installed); !installed.empty()) {
        lines.push_back(fmt::format("Installed {}.", fmt::join(installed, " and ")));
    }
    for (const auto& service : texts(report.services)) lines.push_back(service + ".");
    if (const auto started = texts(report.started); !started.empty()) {
        lines.push_back(fmt::format("Started {}.", fmt::join(started, ", ")));
    }
    for (const auto& problem : texts(report.problems)) lines.push_back(problem);
    return fmt::format("{}", fmt::join(lines, "\n"));
}

asio::awaitable<CommandResult> run_project_command(Record command, CommandContext context) {
    const Record* sub = command.sub();
    const bool json = command.flag("json");
    if (sub && json) {
        co_return command_error("--json works only with `wyvel project` on its own. Run `wyvel project --json` to see "
                                "the file as JSON.");
    }
    auto site = co_await resolve_command_site(context.endpoint, command.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    const std::string base = "/v1/sites/" + site->id + "/project";
    if (sub && sub->name == "untrust") {
        auto answer = co_await client::post_value(context.endpoint, base + "/untrust", Json::object());
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        const std::string text = json_text(*answer, "text").value_or("");
        context.console.out(
            (text == "No longer trusted"
                 ? fmt::format("No longer trusted. The processes from {} stopped, and its services keep running.", project_file)
                 : reveal_hidden_chars(text)) +
            "\n");
        co_return 0;
    }
    auto answer = co_await client::get_value(context.endpoint, base);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    Json project = std::move(*answer);
    if (project.is_null()) {
        const std::string none =
            fmt::format("{} has no {}. Run `wyvel init` to write one from its settings.", site->domain, project_file);
        if (sub) co_return command_error(none);
        context.console.out((json ? std::string("null") : none) + "\n");
        co_return 0;
    }
    // Read whole: a view without its members would pass for an untrusted project that asks for nothing.
    auto read = codec::decode_json_value<sites::ProjectView>(project);
    if (!read) co_return std::unexpected(client::ClientError::transport(read.error().reader_text()));
    // The positional form names no members, and what follows reads them by name.
    if (project.is_array()) project = Json(codec::encode_json(*read));
    if (json && !sub) {
        context.console.out(project.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
        co_return 0;
    }
    if (project.is_object()) {
        project["folder"] = site->path;
        project["docroot"] = site->docroot ? Json(*site->docroot) : Json(nullptr);
        project["secure"] = site->secure;
    }
    if (!sub) {
        std::optional<std::string> php, node;
        if (site->runtime && site->runtime->name == "PHP") php = site->runtime->version;
        if (site->node) {
            node = site->node->version;
        } else if (site->runtime && site->runtime->name == "Node") {
            node = site->runtime->version;
        }
        context.console.out(print_project_view(project, php, node) + "\n");
        co_return 0;
    }
    if (sub->name == "apply") co_return co_await apply_project(std::move(project), site->id, sub->flag("yes"), std::move(context));
    if (sub->name == "trust") co_return co_await trust_project(std::move(project), site->id, std::move(context));
    co_return command_error("Unknown project command " + sub->name + ". Run wyvel project --help.");
}

} // namespace wyvel::cli
