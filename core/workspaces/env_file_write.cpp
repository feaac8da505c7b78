#include "core/workspaces/env_file_write.hpp"

#include "core/base/utf8.hpp"
#include "core/changes/changes_error.hpp"
#include "core/platform/files.hpp"
#include "core/project/file/plain_file.hpp"
#include "core/sites/folders/env_file.hpp"
#include "core/workspaces/workspace_database.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace wyvel::workspaces {
namespace {

namespace fs = std::filesystem;

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Where an assignment line's name starts and ends and where its value starts.
struct Assignment {
    std::size_t name = 0, name_end = 0, value = 0;
};

std::optional<Assignment> assignment(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (line.substr(at).starts_with("export ") || line.substr(at).starts_with("export\t")) at += 7;
    Assignment found{at, at, 0};
    while (at < line.size() && name_char(line[at])) ++at;
    if (at == found.name || std::isdigit(static_cast<unsigned char>(line[found.name]))) return std::nullopt;
    found.name_end = at;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size() || line[at] != '=') return std::nullopt;
    ++at;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    found.value = at;
    return found;
}

// Where the quoted value that opens at `open` closes, searching on past line ends.
std::optional<std::size_t> closing_quote(std::string_view text, std::size_t open) {
    const char quote = text[open];
    for (auto at = open + 1; at < text.size(); ++at) {
        if (quote == '"' && text[at] == '\\') {
            ++at;
            continue;
        }
        if (text[at] == quote) return at;
    }
    return std::nullopt;
}

// What follows an unquoted value on its line: its comment, with the blanks before it.
std::string_view unquoted_rest(std::string_view body, std::size_t value) {
    auto comment = std::min(body.find(" #", value), body.find("\t#", value));
    if (comment == std::string_view::npos) return {};
    while (comment > value && (body[comment - 1] == ' ' || body[comment - 1] == '\t')) --comment;
    return body.substr(comment);
}

std::string_view line_break(std::string_view line) {
    if (line.ends_with("\r\n")) return line.substr(line.size() - 2);
    if (line.ends_with('\n')) return line.substr(line.size() - 1);
    return {};
}

} // namespace

std::string quote_env_value(std::string_view value) {
    if (value.empty()) return "''";
    const std::string_view plain = "_-./:,@%+=?&~";
    bool bare = true;
    for (char c : value) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && plain.find(c) == std::string_view::npos) bare = false;
    }
    if (bare) return std::string(value);
    if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"' || c == '$') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::string rewrite_env_text(std::string_view text, const std::map<std::string, std::string>& changes) {
    const std::string ending = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    auto line_end = [&](std::size_t from) {
        const auto end = text.find('\n', from);
        return end == std::string_view::npos ? text.size() : end + 1;
    };
    std::string out;
    std::set<std::string> done;
    for (std::size_t pos = 0; pos < text.size();) {
        auto end = line_end(pos);
        const auto line = text.substr(pos, end - pos);
        auto body = line.substr(0, line.size() - line_break(line).size());
        const auto found = assignment(body);
        if (!found) {
            out += line;
            pos = end;
            continue;
        }
        // A quoted value may run over several lines: they are one entry, and no line inside it
        // is an assignment of its own.
        std::string_view rest;
        if (found->value < body.size() && (body[found->value] == '"' || body[found->value] == '\'')) {
            if (auto close = closing_quote(text, pos + found->value)) {
                if (*close < pos + body.size()) {
                    rest = body.substr(*close - pos + 1);
                } else {
                    end = line_end(*close);
                }
            }
        } else {
            rest = unquoted_rest(body, found->value);
        }
        const auto entry = text.substr(pos, end - pos);
        pos = end;
        const std::string name(body.substr(found->name, found->name_end - found->name));
        auto change = changes.find(name);
        if (change == changes.end()) {
            out += entry;
            continue;
        }
        out += std::string(body.substr(0, found->name)) + name + "=" + quote_env_value(change->second) +
               std::string(rest) + std::string(line_break(entry));
        done.insert(name);
    }
    for (const auto& [name, value] : changes) {
        if (done.contains(name)) continue;
        if (!out.empty() && !out.ends_with('\n')) out += ending;
        out += name + "=" + quote_env_value(value) + ending;
    }
    return out;
}

EnvWrite write_workspace_env(const changes::GitTool& git, const fs::path& workspace_folder, const fs::path& site_folder,
                             config::DatabaseMode mode, const std::map<std::string, std::string>& values,
                             std::string_view site_database, std::string_view workspace_database) {
    if (mode == config::DatabaseMode::shared) return {};
    const auto file = site_folder / ".env";
    if (!path_inside_workspace(workspace_folder, file)) return {false, "a folder on its path is a link"};
    auto read = project::check_plain_file(file, std::size_t{1} << 20);
    if (std::holds_alternative<project::PlainFileAbsent>(read)) return {};
    if (const auto* refused = std::get_if<project::RefusedFile>(&read)) return {false, refused->reason};
    if (const auto* error = std::get_if<Error>(&read)) return {false, error->message()};
    const auto& old = std::get<std::string>(read);
    auto tracked = changes::run_git(git, site_folder, {"ls-files", "--", ".env"});
    if (!tracked) return {false, fmt::format("Git couldn't say whether it tracks it ({})", changes::changes_error_text(tracked.error()))};
    if (tracked->find_first_not_of(" \t\r\n\f") != std::string::npos) return {false, "Git tracks it, so it's the branch's own"};
    if (!is_utf8(old)) return {false, "it isn't UTF-8 text"};
    auto changes = renamed_database_values(sites::parse_env_text(old), site_database, workspace_database);
    for (const auto& [name, value] : values) changes[name] = value;
    if (changes.empty()) return {};
    auto saved = platform::write_atomically(file, rewrite_env_text(old, changes));
    if (!saved) return {false, saved.error().message()};
    return {true, std::nullopt};
}

} // namespace wyvel::workspaces
