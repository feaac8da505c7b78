#include "cli/text/import_display.hpp"

#include "cli/text/json_members.hpp"
#include "cli/text/terminal_text.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>

namespace wyvel::cli {
namespace {

using Json = nlohmann::json;

std::string shown(const Json& object, const char* name) { return reveal_hidden_chars(json_text(object, name).value_or("")); }

// A path in its display form: bytes that aren't UTF-8 become U+FFFD.
std::string shown_path(const Json& object, const char* name) {
    return reveal_hidden_chars(utf8_lossy(json_text(object, name).value_or("")));
}

std::string element(const Json& value) { return value.is_string() ? reveal_hidden_chars(value.get<std::string>()) : ""; }

} // namespace

std::string import_tool_name(std::string_view word) {
    if (word == "herd") return "Herd";
    if (word == "valet") return "Valet";
    if (word == "flock") return "Flock";
    if (word == "projects") return "Project files";
    return std::string(word);
}

std::string dump_kind_name(std::string_view kind) {
    if (kind == "mysql") return "MySQL";
    if (kind == "mariadb") return "MariaDB";
    if (kind == "postgres") return "PostgreSQL";
    return std::string(kind);
}

std::string dump_extension(std::string_view kind) { return kind == "postgres" ? "dump" : "sql"; }

std::string join_with_and(const std::vector<std::string>& parts) {
    if (parts.empty()) return {};
    std::string out = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) out += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return out;
}

std::string render_import_plan(const Json& plan, const std::set<std::string>& chosen, bool project_files) {
    std::string out;
    if (json_text(plan, "root")) {
        out += fmt::format("From {}'s settings in {}:\n", import_tool_name(json_text(plan, "source").value_or("")),
                           shown_path(plan, "root"));
    } else {
        out += "From the project files in your Quenlo sites' folders:\n";
    }
    const Json& items = json_list(plan, "items");
    if (items.empty()) out += "Nothing new to import.\n";
    bool project_file_left_out = false;
    for (const auto& item : items) {
        const std::string id = json_text(item, "id").value_or("");
        const std::string title = json_text(item, "title").value_or("");
        out += fmt::format("{} {}", chosen.contains(id) ? "[x]" : "[ ]", reveal_hidden_chars(id));
        const auto colon = id.find(':');
        if (colon == std::string::npos || id.substr(colon + 1) != title) out += "  " + reveal_hidden_chars(title);
        if (json_text(item, "detail")) out += "  " + shown(item, "detail");
        out += "\n";
        for (const auto& note : json_list(item, "notes")) out += "    " + element(note) + "\n";
        project_file_left_out = project_file_left_out || (!project_files && json_text(item, "kind") == "projectFile");
    }
    if (project_file_left_out) out += "Add --project-files to write the wyvel.toml files too.\n";
    auto section = [&](const char* heading, const std::vector<std::string>& entries) {
        if (entries.empty()) return;
        out += fmt::format("\n{}\n", heading);
        for (const auto& entry : entries) out += "  " + entry + "\n";
    };
    std::vector<std::string> already, unread, notes;
    for (const auto& text : json_list(plan, "already")) already.push_back(element(text));
    for (const auto& file : json_list(plan, "unread")) unread.push_back(shown_path(file, "path") + ": " + shown(file, "reason"));
    for (const auto& note : json_list(plan, "notes")) notes.push_back(element(note));
    section("Already in Quenlo:", already);
    section("Couldn't read:", unread);
    section("Notes:", notes);
    return out + "\n";
}

ImportCounts describe_import_counts(const Json& report) {
    struct Count {
        const char* member;
        const char* one;
        const char* many;
    };
    constexpr Count counts[] = {{"folders", "folder", "folders"},
                                {"sites", "site", "sites"},
                                {"settings", "site's settings", "sites' settings"},
                                {"projectFiles", "wyvel.toml", "wyvel.toml files"}};
    std::vector<std::string> parts;
    for (const auto& count : counts) {
        const auto n = json_whole(report, count.member).value_or(0);
        if (n > 0) parts.push_back(fmt::format("{} {}", n, n == 1 ? count.one : count.many));
    }
    ImportCounts out;
    out.summary.push_back(parts.empty() ? "Nothing was imported." : fmt::format("Imported {}.", join_with_and(parts)));
    std::vector<std::string> php;
    for (const auto& version : json_list(report, "installingPhp")) php.push_back(element(version));
    if (!php.empty()) out.summary.push_back(fmt::format("Installing PHP {} in the background.", join_with_and(php)));
    for (const auto& failed : json_list(report, "failed")) {
        out.failures.push_back(fmt::format("Couldn't import {}: {}", shown(failed, "title"), shown(failed, "error")));
    }
    return out;
}

std::string print_database_import_steps(std::string_view kind, std::string_view database,
                                        const std::optional<std::string>& version, const api::DumpCommand& dump) {
    std::string out = fmt::format("Run this while the other tool's {} is running. It writes the dump into the folder you "
                                  "run it in:\n  {}\n",
                                  dump_kind_name(kind), reveal_hidden_chars(dump.command));
    std::string name(database);
    if (dump.note) {
        out += reveal_hidden_chars(*dump.note) + "\n";
        name = "DATABASE_NAME";
    }
    out += fmt::format("Then quit the other tool's database and run: wyvel import database --kind {} --database {}{} {}.{}\n",
                       kind, name, version ? " --version " + *version : std::string(), name, dump_extension(kind));
    return out;
}

} // namespace wyvel::cli
