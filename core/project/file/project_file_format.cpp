// Turning one parsed project file into settings. Every rule here drops what it can't use and
// says why in one sentence; nothing one key does affects another key.

#include "core/project/file/project_file_toml.hpp"
#include "core/project/file/project_file_write.hpp"

#include "core/base/hash.hpp"
#include "core/codec/toml_writer.hpp"
#include "core/config/env_names.hpp"
#include "core/project/text_helpers.hpp"
#include "core/project/host_names.hpp"
#include "core/project/service_ask.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace wyvel::project {
namespace {

constexpr std::array<std::string_view, 6> php_versions{"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"};
constexpr std::size_t name_limit = 40;
constexpr std::size_t process_title_limit = 80;

std::string_view file_text(const ProblemContext& context) { return file_name_text(context.file); }

void push(ProblemContext& context, std::string key, std::string text) {
    if (context.problems) context.problems->push_back({std::move(key), std::move(text), context.file});
}

void push_unknown(ProblemContext& context, const std::string& path) {
    push(context, path,
         fmt::format("{} has {}, which Quenlo doesn't know, so it was ignored.", file_text(context), path));
}

// Service, process and extension names: 1 to 40 of [a-z0-9-], not starting with a dash.
bool follows_name_rule(std::string_view name) {
    if (name.empty() || name.size() > name_limit || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The first control character, tab allowed when `tab_ok`.
std::optional<char32_t> first_control(std::string_view text, bool tab_ok) {
    std::size_t pos = 0;
    while (auto c = decode_next(text, pos)) {
        if (is_control_char(*c) && !(tab_ok && *c == U'\t')) return *c;
    }
    return std::nullopt;
}

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (decode_next(text, pos)) ++count;
    return count;
}

bool dotted_version(std::string_view version) {
    std::size_t start = 0;
    while (true) {
        std::size_t dot = version.find('.', start);
        std::string_view part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

void read_php(const toml::node& value, ProblemContext& context, ProjectSettings& out) {
    const auto* text = value.as_string();
    if (!text) return push_type_problem(context, "php", R"(a PHP version in quotes, like "8.4")");
    const std::string& version = text->get();
    if (std::find(php_versions.begin(), php_versions.end(), version) != php_versions.end()) {
        out.php = version;
        return;
    }
    push(context, "php",
         fmt::format("{}'s php is {}, which Quenlo doesn't offer. Use one of {}.", file_text(context), version,
                     fmt::join(php_versions, ", ")));
}

void read_node(const toml::node& value, ProblemContext& context, ProjectSettings& out) {
    const auto* text = value.as_string();
    if (!text) return push_type_problem(context, "node", R"(a Node version in quotes, like "22")");
    if (auto major = version_major_text(text->get())) {
        out.node = std::move(*major);
        return;
    }
    push(context, "node",
         fmt::format(R"({}'s node is {}, which isn't a Node version. Use a major version, like "22".)",
                     file_text(context), text->get()));
}

void read_docroot(const toml::node& value, ProblemContext& context, ProjectSettings& out) {
    const auto* text = value.as_string();
    if (!text) return push_type_problem(context, "docroot", R"(a folder in quotes, like "public")");
    auto folder = docroot_inside_site(text->get());
    if (!folder) {
        push(context, "docroot",
             fmt::format("{}'s docroot is {}. {}", file_text(context), text->get(), folder.error().message()));
        return;
    }
    if (!folder->empty()) out.docroot = std::move(*folder);
}

void read_aliases(const toml::node& value, ProblemContext& context, ProjectSettings& out) {
    constexpr std::string_view expected = R"(a list of names, like ["shop-admin"])";
    const auto* list = value.as_array();
    if (!list) return push_type_problem(context, "aliases", expected);
    for (const toml::node& element : *list) {
        const auto* text = element.as_string();
        if (!text) {
            push_type_problem(context, "aliases", expected);
            continue;
        }
        auto label = check_site_name(text->get(), context.tld);
        if (!label) {
            push(context, "aliases",
                 fmt::format("{} has an alias Quenlo ignored: {}", file_text(context), label.error().message()));
            continue;
        }
        if (std::find(out.aliases.begin(), out.aliases.end(), *label) == out.aliases.end())
            out.aliases.push_back(std::move(*label));
    }
}

void read_secure(const toml::node& value, ProblemContext& context, ProjectSettings& out) {
    const auto* flag = value.as_boolean();
    if (!flag) return push_type_problem(context, "secure", "true or false");
    out.secure = flag->get();
}

std::optional<ServiceAsk> read_service(const std::string& name, const toml::node& value, ProblemContext& context) {
    const std::string path = "services." + name;
    ServiceAsk declared;
    if (const auto* version = value.as_string()) {
        declared.version = version->get();
    } else if (const auto* table = value.as_table()) {
        for (const auto& [key, member] : *table) {
            const std::string_view key_text = key.str();
            if (key_text == "version") {
                const auto* version = member.as_string();
                if (!version) {
                    push_type_problem(context, path + ".version", R"(a version in quotes, like "17")");
                    return std::nullopt;
                }
                declared.version = version->get();
            } else if (key_text == "extensions") {
                const auto* list = member.as_array();
                if (!list) {
                    push_type_problem(context, path + ".extensions", R"(a list of names, like ["postgis"])");
                    continue;
                }
                for (const toml::node& element : *list) {
                    const auto* extension = element.as_string();
                    if (extension && follows_name_rule(extension->get())) {
                        if (std::find(declared.extensions.begin(), declared.extensions.end(), extension->get()) ==
                            declared.extensions.end())
                            declared.extensions.push_back(extension->get());
                        continue;
                    }
                    push(context, path + ".extensions",
                         fmt::format(R"({}'s {} has an extension Quenlo ignored. Use its name, like "postgis".)",
                                     file_text(context), path));
                }
            } else {
                push_unknown(context, path + "." + std::string(key_text));
            }
        }
    } else {
        push_type_problem(context, path, R"(a version in quotes, like "8.4", or a table with version and extensions)");
        return std::nullopt;
    }
    if (declared.version && !dotted_version(*declared.version)) {
        push(context, path,
             fmt::format(R"({}'s {} asks for version {}. Use a version number, like "8.4".)", file_text(context), path,
                         *declared.version));
        return std::nullopt;
    }
    return declared;
}

void read_services(const toml::node& value, ProblemContext& context, ProjectSettings& out) {
    const auto* table = value.as_table();
    if (!table) return push_type_problem(context, "services", "a table, like [services]");
    for (const auto& [key, member] : *table) {
        const std::string name(key.str());
        if (!follows_name_rule(name)) {
            push(context, "services." + name,
                 fmt::format("{} has a service called {}, which Quenlo ignored. Use its id in Quenlo, like mysql or "
                             "postgres.",
                             file_text(context), name));
            continue;
        }
        if (auto declared = read_service(name, member, context)) out.services[name] = std::move(*declared);
    }
}

std::optional<ProcessDefinition> read_process(const std::string& name, const toml::table& table, ProblemContext& context) {
    const std::string path = "processes." + name;
    ProcessDefinition declared;
    for (const auto& [key, member] : table) {
        const std::string_view key_text = key.str();
        const std::string member_path = path + "." + std::string(key_text);
        if (key_text == "command") {
            const auto* command = member.as_string();
            if (!command) {
                push_type_problem(context, member_path, "text on one line");
                return std::nullopt;
            }
            declared.command = command->get();
        } else if (key_text == "name") {
            const auto* title = member.as_string();
            if (title && scalar_count(title->get()) <= process_title_limit && !first_control(title->get(), false)) {
                std::string_view trimmed = trim_white(title->get());
                if (!trimmed.empty()) declared.name = std::string(trimmed);
            } else {
                push_type_problem(context, member_path,
                                  fmt::format("text on one line, up to {} characters", process_title_limit));
            }
        } else if (key_text == "keep_running" || key_text == "once" || key_text == "start_on_visit") {
            const auto* flag = member.as_boolean();
            if (!flag) {
                push_type_problem(context, member_path, "true or false");
                continue;
            }
            bool& target = key_text == "keep_running" ? declared.keep_running
                           : key_text == "once"       ? declared.once
                                                      : declared.start_on_visit;
            target = flag->get();
        } else {
            push_unknown(context, member_path);
        }
    }
    declared.command = std::string(trim_white(declared.command));
    std::string reason;
    if (declared.command.empty()) {
        reason = "has no command";
    } else if (declared.command.find_first_of("\r\n") != std::string::npos) {
        reason = "has a command on more than one line";
    } else if (first_control(declared.command, true)) {
        reason = "has a control character in its command";
    } else if (declared.keep_running && declared.once) {
        reason = "both keeps running and runs once";
    } else if (declared.keep_running && declared.start_on_visit) {
        reason = "both keeps running and starts on a visit";
    } else if (declared.once && declared.start_on_visit) {
        reason = "both runs once and starts on a visit";
    }
    if (reason.empty()) return declared;
    std::string_view hint = reason.starts_with("both")                     ? " Choose one."
                            : reason.ends_with("more than one line") ? " Put it on one line."
                                                                       : "";
    push(context, path,
         fmt::format("{}'s process {} {}, so Quenlo ignored it.{}", file_text(context), name, reason, hint));
    return std::nullopt;
}

void read_processes(const toml::node& value, ProblemContext& context, ProjectSettings& out) {
    const auto* table = value.as_table();
    if (!table) return push_type_problem(context, "processes", "tables, like [processes.queue]");
    for (const auto& [key, member] : *table) {
        const std::string name(key.str());
        const std::string path = "processes." + name;
        if (!follows_name_rule(name)) {
            push(context, path,
                 fmt::format("{} has a process called {}, which Quenlo ignored. Use lowercase letters, digits and "
                             "dashes, up to {}, starting with a letter or digit.",
                             file_text(context), name, name_limit));
            continue;
        }
        const auto* process = member.as_table();
        if (!process) {
            push_type_problem(context, path, "a table with a command");
            continue;
        }
        if (auto declared = read_process(name, *process, context)) out.processes[name] = std::move(*declared);
    }
}

void read_env(const toml::node& value, ProblemContext& context, ProjectSettings& out) {
    const auto* table = value.as_table();
    if (!table) return push_type_problem(context, "env", "a table, like [env]");
    for (const auto& [key, member] : *table) {
        const std::string name(key.str());
        const std::string path = "env." + name;
        if (auto reason = check_project_env_name(name)) {
            push(context, path, fmt::format("{} sets {}, so Quenlo ignored it. {}", file_text(context), name, *reason));
            continue;
        }
        std::string text;
        if (const auto* string = member.as_string()) {
            text = string->get();
        } else if (const auto* integer = member.as_integer()) {
            text = std::to_string(integer->get());
        } else if (const auto* flag = member.as_boolean()) {
            text = flag->get() ? "true" : "false";
        } else {
            push_type_problem(context, path, "text, a whole number, or true or false");
            continue;
        }
        if (auto control = first_control(text, true)) {
            push(context, path,
                 fmt::format("{}'s {} has a control character ({}), so Quenlo ignored it. Remove it from the value.",
                             file_text(context), name, code_point_text(*control)));
            continue;
        }
        auto secret = config::looks_like_secret(name, text);
        if (secret.verdict == config::SecretVerdict::secret) {
            push(context, path,
                 fmt::format("{} sets {}, which looks like a secret, so Quenlo ignored it. Keep secrets in .env.",
                             file_text(context), name));
            continue;
        }
        if (secret.verdict == config::SecretVerdict::random_looking) {
            push(context, path,
                 fmt::format("{}'s {} looks random. If it's a secret, move it to .env.", file_text(context), name));
        }
        out.env[name] = std::move(text);
    }
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

} // namespace

void push_type_problem(ProblemContext& context, std::string_view key, std::string_view expected) {
    push(context, std::string(key),
         fmt::format("{}'s {} should be {}, so Quenlo ignored it.", file_text(context), key, expected));
}

ProjectSettings project_file_problems(const toml::table& table, ProblemContext& context) {
    ProjectSettings out;
    // toml++ keeps a table's keys sorted by bytes, the order problems are reported in.
    for (const auto& [key, value] : table) {
        const std::string_view name = key.str();
        if (name == "aliases") {
            read_aliases(value, context, out);
        } else if (name == "docroot") {
            read_docroot(value, context, out);
        } else if (name == "env") {
            read_env(value, context, out);
        } else if (name == "node") {
            read_node(value, context, out);
        } else if (name == "php") {
            read_php(value, context, out);
        } else if (name == "processes") {
            read_processes(value, context, out);
        } else if (name == "secure") {
            read_secure(value, context, out);
        } else if (name == "services") {
            read_services(value, context, out);
        } else {
            push_unknown(context, std::string(name));
        }
    }
    return out;
}

std::optional<std::string> check_project_env_name(std::string_view name) {
    if (auto reason = config::check_env_var_name(name)) return reason;
    const std::string upper = ascii_upper(name);
    // LD_AUDIT is the Linux loader's third way to load code into every program.
    if (upper.starts_with("DYLD_") || upper == "LD_PRELOAD" || upper == "LD_LIBRARY_PATH" || upper == "LD_AUDIT")
        return fmt::format("{} loads code into programs that aren't the project's.", name);
    static constexpr std::array<std::string_view, 10> shell_names{
        "PS4", "IFS", "ENV", "ZDOTDIR", "PATHEXT", "COMSPEC", "BASHOPTS", "BASH_ENV", "SHELLOPTS", "PROMPT_COMMAND"};
    if (std::find(shell_names.begin(), shell_names.end(), upper) != shell_names.end())
        return fmt::format("{} changes what a shell runs.", name);
    return std::nullopt;
}

namespace {

nlohmann::ordered_json settings_value(const ProjectSettings& settings) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (settings.php) out["php"] = *settings.php;
    if (settings.node) out["node"] = *settings.node;
    if (settings.docroot) out["docroot"] = *settings.docroot;
    if (!settings.aliases.empty()) out["aliases"] = settings.aliases;
    if (settings.secure) out["secure"] = *settings.secure;
    if (!settings.services.empty()) {
        nlohmann::ordered_json services = nlohmann::ordered_json::object();
        for (const auto& [name, declared] : settings.services) write_service_ask(declared, services[name]);
        out["services"] = std::move(services);
    }
    if (!settings.processes.empty()) {
        nlohmann::ordered_json processes = nlohmann::ordered_json::object();
        for (const auto& [name, declared] : settings.processes) {
            nlohmann::ordered_json entry = nlohmann::ordered_json::object();
            if (declared.name) entry["name"] = *declared.name;
            entry["command"] = declared.command;
            if (declared.keep_running) entry["keep_running"] = true;
            if (declared.once) entry["once"] = true;
            if (declared.start_on_visit) entry["start_on_visit"] = true;
            processes[name] = std::move(entry);
        }
        out["processes"] = std::move(processes);
    }
    if (!settings.env.empty()) {
        nlohmann::ordered_json env = nlohmann::ordered_json::object();
        for (const auto& [name, value] : settings.env) env[name] = value;
        out["env"] = std::move(env);
    }
    return out;
}

} // namespace

std::string project_settings_json(const ProjectSettings& settings) {
    return settings_value(settings).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string site_settings_fingerprint(const ProjectSettings& settings, bool unreadable) {
    std::string bytes = project_settings_json(settings);
    bytes.push_back(unreadable ? '\x01' : '\x00');
    return to_hex(sha256(bytes));
}

Result<std::string> project_file_text(const ProjectSettings& settings) { return codec::write_toml(settings_value(settings)); }

Result<std::string> project_settings_toml(const ProjectSettings& settings) {
    auto body = project_file_text(settings);
    if (!body) return std::unexpected(body.error());
    return "# Quenlo project file: https://quenlo.dev/docs/project-file\n\n" + *body;
}

} // namespace wyvel::project
