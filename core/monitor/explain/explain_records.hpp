#pragma once
// What Explain answers for one captured query: the engine and database asked, the plan's table
// reads as steps, the findings drawn from them, and the raw plan.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::monitor::explain {

enum class ExplainDialect { mysql, postgres, sqlite };
// "mysql", "postgres", "sqlite": what the explain script's request names.
std::string_view dialect_text(ExplainDialect dialect);

enum class Level { problem, warning, suggestion, fine };
std::string_view level_text(Level level);

struct PlanRow {
    std::string table;
    std::string read;
    bool full_scan = false;
    std::optional<std::uint64_t> rows;
    std::optional<std::string> index;
    std::vector<std::string> notes;
};

struct ExplainFinding {
    Level level = Level::fine;
    std::string text;
    std::optional<std::string> code;
};

struct Explanation {
    std::string engine;
    std::string database;
    std::vector<PlanRow> steps;
    std::vector<ExplainFinding> findings;
    std::string plan;
};

// The answer body; each record keeps its members in their declared order.
nlohmann::ordered_json explain_to_json(const Explanation& explanation);

// Where the plan is asked: one of this system's database services on 127.0.0.1, or an SQLite file.
struct ServerTarget {
    std::string database;
    std::string engine;  // the service kind's label
    std::uint16_t port = 0;
    std::string user;
    std::string password;
};
struct FileTarget {
    std::filesystem::path path;
};
using ExplainTarget = std::variant<ServerTarget, FileTarget>;

// What the plan was read into, before the findings.
struct PlanReading {
    std::vector<PlanRow> steps;
    bool sorts = false;
    bool temporary = false;
};

} // namespace wyvel::monitor::explain
