#pragma once
// What `wyvel import` shows: the plan as a checklist, the summary after an import, and the steps
// for moving a database. Every text of the daemon's answers is shown revealed.

#include "core/api/bodies/project_bodies.hpp"
#include "core/api/records/import_records.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::cli {

// "Herd", "Valet", "Flock", "Project files"; the word itself for any other.
std::string import_tool_name(std::string_view word);
// "herd", "valet", "flock", "projects": what the bodies carry and the messages quote.
std::string import_tool_word(api::ImportOrigin tool);
// "MySQL", "MariaDB", "PostgreSQL"; and the dump file's extension.
std::string dump_kind_name(std::string_view kind);
std::string dump_extension(std::string_view kind);

// "a", "a and b", "a, b and c".
std::string join_with_and(const std::vector<std::string>& parts);

// The checklist, "[x]" on the chosen ids; ends with an empty line.
std::string render_import_plan(const api::ImportPlan& plan, const std::set<std::string>& chosen, bool project_files);

struct ImportCounts {
    std::vector<std::string> summary;
    std::vector<std::string> failures;
};
ImportCounts describe_import_counts(const api::ImportReport& report);

// How to dump the database out of the other tool, and the command that then imports it.
std::string print_database_import_steps(std::string_view kind, std::string_view database,
                                        const std::optional<std::string>& version, const api::DumpCommand& dump);

} // namespace wyvel::cli
