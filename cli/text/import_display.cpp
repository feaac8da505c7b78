#include "cli/text/import_display.hpp"

#include "cli/text/terminal_text.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>

namespace wyvel::cli {
namespace {

// A path in its display form: bytes that aren't UTF-8 become U+FFFD.
std::string shown_path(const std::string& path) { return reveal_hidden_chars(utf8_lossy(path)); }

} // namespace

std::string import_tool_name(std::string_view word) {
    if (word == "herd") return "Herd";
    if (word == "valet") return "Valet";
    if (word == "flock") return "Flock";
    if (word == "projects") return "Project files";
    return std::string(word);
}

std::string import_tool_word(api::ImportOrigin tool) {
    switch (tool) {
    case api::ImportOrigin::herd: return "herd";
    case api::ImportOrigin::valet: return "valet";
    case api::ImportOrigin::flock: return "flock";
    case api::ImportOrigin::projects: return "projects";
    }
    return "projects";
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

std::string render_import_plan(const api::ImportPlan& plan, const std::set<std::string>& chosen, bool project_files) {
    std::string out;
    if (plan.root) {
        out += fmt::format("From {}'s settings in {}:\n", import_tool_name(import_tool_word(plan.source)), shown_path(*plan.root));
    } else {
        out += "From the project files in your Quenlo sites' folders:\n";
    }
    if (plan.items.empty()) out += "Nothing new to import.\n";
    bool project_file_left_out = false;
    for (const auto& item : plan.items) {
        out += fmt::format("{} {}", chosen.contains(item.id) ? "[x]" : "[ ]", reveal_hidden_chars(item.id));
        const auto colon = item.id.find(':');
        if (colon == std::string::npos || item.id.substr(colon + 1) != item.title) out += "  " + reveal_hidden_chars(item.title);
        if (item.detail) out += "  " + reveal_hidden_chars(*item.detail);
        out += "\n";
        for (const auto& note : item.notes) out += "    " + reveal_hidden_chars(note) + "\n";
        project_file_left_out = project_file_left_out || (!project_files && item.kind == api::ItemKind::projectFile);
    }
    if (project_file_left_out) out += "Add --project-files to write the wyvel.toml files too.\n";
    auto section = [&](const char* heading, const std::vector<std::string>& entries) {
        if (entries.empty()) return;
        out += fmt::format("\n{}\n", heading);
        for (const auto& entry : entries) out += "  " + entry + "\n";
    };
    std::vector<std::string> already, unread, notes;
    for (const auto& text : plan.already) already.push_back(reveal_hidden_chars(text));
    for (const auto& file : plan.unread) unread.push_back(shown_path(file.path) + ": " + reveal_hidden_chars(file.reason));
    for (const auto& note : plan.notes) notes.push_back(reveal_hidden_chars(note));
    section("Already in Quenlo:", already);
    section("Couldn't read:", unread);
    section("Notes:", notes);
    return out + "\n";
}

ImportCounts describe_import_counts(const api::ImportReport& report) {
    struct Count {
        std::uint32_t n;
        const char* one;
        const char* many;
    };
    const Count counts[] = {{report.folders, "folder", "folders"},
                            {report.sites, "site", "sites"},
                            {report.settings, "site's settings", "sites' settings"},
                            {report.project_files, "wyvel.toml", "wyvel.toml files"}};
    std::vector<std::string> parts;
    for (const auto& count : counts) {
        if (count.n > 0) parts.push_back(fmt::format("{} {}", count.n, count.n == 1 ? count.one : count.many));
    }
    ImportCounts out;
    out.summary.push_back(parts.empty() ? "Nothing was imported." : fmt::format("Imported {}.", join_with_and(parts)));
    std::vector<std::string> php;
    for (const auto& version : report.installing_php) php.push_back(reveal_hidden_chars(version));
    if (!php.empty()) out.summary.push_back(fmt::format("Installing PHP {} in the background.", join_with_and(php)));
    for (const auto& failed : report.failed) {
        out.failures.push_back(
            fmt::format("Couldn't import {}: {}", reveal_hidden_chars(failed.title), reveal_hidden_chars(failed.error)));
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
