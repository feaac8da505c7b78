#pragma once
// The statement-level reading of a MySQL or MariaDB dump script: the first words of every
// statement, and every change of the server's sql_mode followed through user variables, since a
// mode that changes how quotes and backslashes are read would make the scanner's reading wrong.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace wyvel::backups {

struct ScriptToken {
    enum class Kind : std::uint8_t { word, quoted, punct, null_escape, comment_end, statement_end };
    Kind kind = Kind::word;
    std::string text;     // a word (upper case) or a quoted token's content
    bool complete = true; // quoted: nothing had to be dropped
    char byte = 0;        // punct: the byte; quoted: the quote byte
};

enum class ScriptFindingKind : std::uint8_t {
    client_command,
    other_database,
    quoting_mode,
    dynamic_sql,
    uncheckable,
    command_position,
    too_many_variables,
};

struct ScriptFinding {
    ScriptFindingKind kind = ScriptFindingKind::uncheckable;
    std::string text; // the decimal limit for too_many_variables
    std::uint64_t line = 0;
    bool operator==(const ScriptFinding&) const = default;
};

inline constexpr std::size_t max_user_variables = 10'000;

struct StatementChecker {
    struct Head {
        bool word = false;
        std::string text; // the word, or the punct byte
    };
    enum class Mode : std::uint8_t { idle, after_name, after_colon, expect_value, after_value, variable };
    enum class Step : std::uint8_t { seen, colon, equals, from_mode };

    std::vector<Head> statement_all;
    std::vector<Head> statement_mysql;
    Mode mode = Mode::idle;
    std::string variable; // of Mode::variable
    bool touched_mariadb = false;
    Step step = Step::seen;
    std::unordered_set<std::string> saved_modes;
    std::unordered_set<std::string> changed_variables;
    std::unordered_set<std::string> mode_sources;
};

// The client's own commands, which it reads as the first word of a statement.
bool is_client_command_word(std::string_view upper);

std::optional<ScriptFinding> check_statement_token(StatementChecker& checker, const ScriptToken& token,
                                                   bool in_mariadb_comment);
std::optional<ScriptFinding> track_sql_mode(StatementChecker& checker, const ScriptToken& token,
                                            bool in_mariadb_comment);
bool names_sql_mode(const ScriptToken& token);
bool mode_breaks_quoting(std::string_view value);

} // namespace wyvel::backups
