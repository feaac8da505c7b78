#include "core/workspaces/env_file_write.hpp"

#include "core/base/utf8.hpp"
#include "core/changes/changes_error.hpp"
#include "core/platform/files.hpp"
#include "core/sites/folders/env_file.hpp"
#include "core/workspaces/workspace_database.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace wyvel::workspaces {
namespace {

namespace fs = std::filesystem;

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The variable a line sets, when it sets one.
std::optional<std::string> line_name(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (line.substr(at).starts_with("export ") || line.substr(at).starts_with("export\t")) at += 7;
    const auto start = at;
    while (at < line.size() && name_char(line[at])) ++at;
    if (at == start || std::isdigit(static_cast<unsigned char>(line[start]))) return std::nullopt;
    auto rest = at;
    while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t')) ++rest;
    if (rest >= line.size() || line[rest] != '=') return std::nullopt;
    return std::string(line.substr(start, at - start));
}

// What follows the value of an assignment line: its comment, or the text after its closing quote.
std::string_view after_value(std::string_view line) {
    auto at = line.find('=') + 1;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at < line.size() && (line[at] == '"' || line[at] == '\'')) {
        const char quote = line[at];
        for (auto end = at + 1; end < line.size(); ++end) {
            if (quote == '"' && line[end] == '\\') {
                ++end;
                continue;
            }
            if (line[end] == quote) return line.substr(end + 1);
        }
        return {};
    }
    auto comment = std::min(line.find(" #", at), line.find("\t#", at));
    if (comment == std::string_view::npos) return {};
    while (comment > at && (line[comment - 1] == ' ' || line[comment - 1] == '\t')) --comment;
    return line.substr(comment);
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
    std::string out;
    std::set<std::string> done;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        std::string_view body = line;
        std::string_view brk;
        if (body.ends_with("\r\n")) brk = body.substr(body.size() - 2);
        else if (body.ends_with('\n')) brk = body.substr(body.size() - 1);
        body.remove_suffix(brk.size());
        auto name = line_name(body);
        auto change = name ? changes.find(*name) : changes.end();
        if (change == changes.end()) {
            out += line;
            continue;
        }
        auto lead = body.substr(0, body.find(*name));
        out += std::string(lead) + *name + "=" + quote_env_value(change->second) + std::string(after_value(body)) +
               std::string(brk);
        done.insert(*name);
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
    std::error_code ec;
    for (auto at = site_folder; at != workspace_folder && at.has_parent_path(); at = at.parent_path()) {
        if (fs::is_symlink(at, ec)) return {false, "a folder on its path is a link"};
    }
    const auto status = fs::symlink_status(file, ec);
    if (status.type() == fs::file_type::not_found) return {};
    if (status.type() != fs::file_type::regular) return {false, "it isn't a plain file"};
    if (fs::file_size(file, ec) > (1u << 20)) return {false, "it's larger than 1 MiB"};
    auto tracked = changes::run_git(git, site_folder, {"ls-files", "--", ".env"});
    if (!tracked) return {false, fmt::format("Git couldn't say whether it tracks it ({})", changes::changes_error_text(tracked.error()))};
    if (tracked->find_first_not_of(" \t\r\n\f") != std::string::npos) return {false, "Git tracks it, so it's the branch's own"};
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto old = text.str();
    if (!is_utf8(old)) return {false, "it isn't UTF-8 text"};
    auto changes = renamed_database_values(sites::parse_env_text(old), site_database, workspace_database);
    for (const auto& [name, value] : values) changes[name] = value;
    if (changes.empty()) return {};
    auto saved = platform::write_atomically(file, rewrite_env_text(old, changes));
    if (!saved) return {false, saved.error().message()};
    return {true, std::nullopt};
}

} // namespace wyvel::workspaces
