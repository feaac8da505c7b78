/*
 * Decides whether a recorded query can be explained, judging both its connection and its text.
 * is_explainable_connection tests the driver, the host or file and the bindings, and calls
 * classify_statement last. The text is judged by a plain scan for semicolons, leading comments and
 * the first word, without parsing.
 */
#include "core/monitor/explain_checks.hpp"

#include <algorithm>
#include <array>

namespace wyvel::monitor {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim_start(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return s;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

StatementCheck classify_statement(std::string_view text) {
    auto sql = trim_end(text);
    while (!sql.empty() && sql.back() == ';') sql.remove_suffix(1);
    sql = trim_end(sql);
    // Trailing semicolons are already gone, so "SELECT 1;" passes. Quoting isn't considered: a
    // semicolon inside a string also counts as a second statement.
    if (sql.find(';') != std::string_view::npos) return MoreThanOneStatement{};
    // Comments are skipped only to find the first word; the returned text keeps them. An unclosed
    // comment leaves no word, so the result is NotExplainable.
    auto rest = sql;
    while (true) {
        rest = trim_start(rest);
        if (rest.starts_with("--") || rest.starts_with("#")) {
            const auto end = rest.find('\n');
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        } else if (rest.starts_with("/*")) {
            const auto end = rest.find("*/", 2);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        } else {
            break;
        }
    }
    std::string word;
    for (char c : rest) {
        if (!is_letter(c)) break;
        word.push_back(lower(c));
    }
    if (word == "select" || word == "with") return Explainable{std::string(sql), std::nullopt};
    for (std::string_view kind : {"insert", "update", "delete", "replace"}) {
        if (word == kind) return Explainable{std::string(sql), std::string(kind)};
    }
    return NotExplainable{};
}

bool is_local_host(std::string_view host) {
    return host == "::1" || host == "[::1]" || host == "127.0.0.1" || host == "localhost" || host.starts_with('/');
}

bool is_explainable_connection(const api::QueryInfo& query) {
    const auto& driver = query.driver;
    // A missing host counts as local. For MySQL and MariaDB a socket is enough, whatever the host.
    const bool local = !query.host || is_local_host(*query.host);
    if (driver == "mysql" || driver == "mariadb") {
        if (!query.socket && !local) return false;
    } else if (driver == "pgsql") {
        if (!local) return false;
    } else if (driver == "sqlite") {
        const auto& db = query.database;
        // An in-memory database lives only within its own connection, so there is no file to open
        // again.
        if (db.empty() || db.find(":memory:") != std::string::npos || db.find("mode=memory") != std::string::npos ||
            db.starts_with("file:"))
            return false;
    } else {
        return false;
    }
    if (!query.bindings || query.bindings->text.empty() || query.bindings->text.front() != '[') return false;
    return std::holds_alternative<Explainable>(classify_statement(query.sql));
}

} // namespace wyvel::monitor
