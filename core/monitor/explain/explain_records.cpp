#include "core/monitor/explain/explain_records.hpp"

namespace wyvel::monitor::explain {

std::string_view dialect_text(ExplainDialect dialect) {
    switch (dialect) {
    case ExplainDialect::mysql: return "mysql";
    case ExplainDialect::postgres: return "postgres";
    case ExplainDialect::sqlite: return "sqlite";
    }
    return "mysql";
}

std::string_view level_text(Level level) {
    switch (level) {
    case Level::problem: return "problem";
    case Level::warning: return "warning";
    case Level::suggestion: return "suggestion";
    case Level::fine: return "fine";
    }
    return "fine";
}

nlohmann::ordered_json explain_to_json(const Explanation& e) {
    using json = nlohmann::ordered_json;
    auto steps = json::array();
    for (const auto& s : e.steps) {
        steps.push_back({{"table", s.table},
                         {"read", s.read},
                         {"fullScan", s.full_scan},
                         {"rows", s.rows ? json(*s.rows) : json()},
                         {"index", s.index ? json(*s.index) : json()},
                         {"notes", s.notes}});
    }
    auto findings = json::array();
    for (const auto& f : e.findings) {
        json one = {{"level", std::string(level_text(f.level))}, {"text", f.text}};
        if (f.code) one["code"] = *f.code;
        findings.push_back(std::move(one));
    }
    return json{{"engine", e.engine}, {"database", e.database}, {"steps", std::move(steps)},
            {"findings", std::move(findings)}, {"plan", e.plan}};
}

} // namespace wyvel::monitor::explain
