#pragma once
// The steps of reading one project file that see the parsed TOML: turning a table into
// settings with its problems, and reading one file from disk into a table. Kept apart from
// project_file.hpp so that toml++ stays out of the widely included header.

#include "core/project/file/project_file.hpp"

#include <toml++/toml.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::project {

struct ProblemContext {
    std::string tld = "test";
    FileName file = FileName::committed;
    std::vector<ProjectProblem>* problems = nullptr;
};

// The settings a parsed file sets; whatever can't be used is dropped with one problem each.
// Never fails.
ProjectSettings project_file_problems(const toml::table& table, ProblemContext& context);

// "{file}'s {key} should be {expected}, so Quenlo ignored it."
void push_type_problem(ProblemContext& context, std::string_view key, std::string_view expected);

// What reading one file gave.
struct FileAbsent {};
using FileReadOutcome = std::variant<FileAbsent, ReadFailure, toml::table>;

// Reads one project file without following links, bounded by project_file_limit. Blocks.
FileReadOutcome read_project_file_text(const std::filesystem::path& path, FileName file);

// The dotted key path and code point of the first hidden character in the keys and string
// values, keys in sorted order, through arrays and nested tables.
struct HiddenChar {
    std::string path;
    char32_t code = 0;
};
std::optional<HiddenChar> find_hidden_char(const toml::table& table);

} // namespace wyvel::project
