/*
 * Judges a dump script one token at a time and reports the first thing that rules it out.
 * check_statement_token keeps the opening tokens of the current statement in two lists, one with
 * and one without text from MariaDB-only comments, and looks in both for refused openings. It then
 * hands the token to track_sql_mode, a state machine that follows assignments to the SQL mode and
 * copies of it in user variables. All state lives in the caller's StatementChecker, so tokens must
 * come in script order through one checker, with a statement_end token closing each statement.
 */
#include "core/backups/dump_checks.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::backups {
namespace {

using Kind = ScriptToken::Kind;
using Mode = StatementChecker::Mode;
using Step = StatementChecker::Step;

// Entries are upper case because callers look up words already folded that way. USE and DELIMITER
// are listed although offer() handles them first, so the scanner can also catch them further into
// a statement.
constexpr std::string_view client_commands[] = {
    "HELP",    "CLEAR",     "CONNECT", "DELIMITER", "EDIT",     "EGO",     "EXIT",
    "GO",      "NOTEE",     "NOPAGER", "PAGER",     "PRINT",    "PROMPT",  "QUIT",
    "REHASH",  "SOURCE",    "STATUS",  "SYSTEM",    "TEE",      "USE",     "WARNINGS",
    "NOWARNING", "CHARSET", "RESETCONNECTION", "QUERY_ATTRIBUTES", "SSL_SESSION_DATA_PRINT", "SANDBOX", "COSTS"};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
               return up(x) == up(y);
           });
}

// The line stays 0 here; the scanner fills it in when it stops.
ScriptFinding finding(ScriptFindingKind kind, std::string text) { return {kind, std::move(text), 0}; }

bool is_word(const ScriptToken& token, std::string_view text) { return token.kind == Kind::word && token.text == text; }
bool is_punct(const ScriptToken& token, char c) { return token.kind == Kind::punct && token.byte == c; }

// "@name" with a name that doesn't begin with "@": the name.
std::optional<std::string> user_variable(const ScriptToken& token) {
    // "@A" gives "A", while a lone "@" and system variables such as "@@SQL_MODE" give nothing.
    if (token.kind != Kind::word || token.text.size() < 2 || token.text[0] != '@' || token.text[1] == '@')
        return std::nullopt;
    return token.text.substr(1);
}

// Quoted tokens and punctuation never match, so a backticked `drop` isn't taken for the keyword.
bool is_word_head(const StatementChecker::Head& head, std::initializer_list<std::string_view> words) {
    return head.word && std::find(words.begin(), words.end(), head.text) != words.end();
}

// Offers the token to one list of a statement's first four tokens and looks at the list it makes.
std::optional<ScriptFinding> offer(std::vector<StatementChecker::Head>& heads, const ScriptToken& token) {
    // The longest opening looked for is CREATE OR REPLACE DATABASE, so four tokens are enough and
    // the list stays small however long the statement grows.
    if (heads.size() >= 4) return std::nullopt;
    heads.push_back({token.kind == Kind::word, token.kind == Kind::punct ? std::string(1, token.byte) : token.text});
    switch (heads.size()) {
    case 1: {
        const auto& first = heads[0];
        if (first.word) {
            // USE and DELIMITER are client command words too, so they must be tested before that
            // list to get their own kinds of finding.
            if (first.text == "USE") return finding(ScriptFindingKind::other_database, "USE");
            if (first.text == "PREPARE" || first.text == "EXECUTE")
                return finding(ScriptFindingKind::dynamic_sql, first.text);
            if (first.text == "DELIMITER")
                return finding(ScriptFindingKind::uncheckable, "DELIMITER that isn't at the start of its own line");
            if (is_client_command_word(first.text))
                return finding(ScriptFindingKind::client_command, ascii_lower(first.text));
        } else if (token.kind == Kind::punct && token.byte == '?') {
            return finding(ScriptFindingKind::client_command, "?");
        }
        return std::nullopt;
    }
    case 2:
        if (is_word_head(heads[0], {"ALTER", "CREATE", "DROP"}) && is_word_head(heads[1], {"DATABASE", "SCHEMA"}))
            return finding(ScriptFindingKind::other_database, heads[0].text + " " + heads[1].text);
        return std::nullopt;
    case 4:
        if (is_word_head(heads[0], {"CREATE"}) && is_word_head(heads[1], {"OR"}) &&
            is_word_head(heads[2], {"REPLACE"}) && is_word_head(heads[3], {"DATABASE", "SCHEMA"}))
            return finding(ScriptFindingKind::other_database, "CREATE OR REPLACE " + heads[3].text);
        return std::nullopt;
    default: return std::nullopt;
    }
}

// A name held in two sets counts twice: one saved from the mode and later used to set it takes two
// of the places.
std::size_t names_followed(const StatementChecker& checker) {
    return checker.saved_modes.size() + checker.changed_variables.size() + checker.mode_sources.size();
}

bool known_variable(const StatementChecker& checker, const std::string& name) {
    return checker.saved_modes.contains(name) || checker.changed_variables.contains(name) ||
           checker.mode_sources.contains(name);
}

// Only a new name can be refused for lack of room. One already followed may still move into
// another set.
bool set_is_full(const StatementChecker& checker, const std::string& name) {
    return !known_variable(checker, name) && names_followed(checker) >= max_user_variables;
}

ScriptFinding too_many() {
    return finding(ScriptFindingKind::too_many_variables, std::to_string(max_user_variables));
}

ScriptFinding quoting(std::string text) { return finding(ScriptFindingKind::quoting_mode, std::move(text)); }

constexpr std::string_view unreadable_mode = "sets the SQL mode from something Quenlo can't read";

// A comma starts the next assignment of the same SET, and the end of a versioned comment closes a
// value just as the end of the statement does.
bool ends_a_value(const ScriptToken& token) {
    return token.kind == Kind::comment_end || token.kind == Kind::statement_end || is_punct(token, ',');
}

} // namespace

bool is_client_command_word(std::string_view upper) {
    return std::find(std::begin(client_commands), std::end(client_commands), upper) != std::end(client_commands);
}

// Words arrive in upper case but quoted text keeps its case, so only the backtick form needs a
// comparison that ignores case. "@@SESSION.SQL_MODE" loses "@@", then "SESSION.", and matches; a
// name with some other prefix, such as "T.SQL_MODE", doesn't.
bool names_sql_mode(const ScriptToken& token) {
    if (token.kind == Kind::quoted) return token.byte == '`' && ascii_iequals(token.text, "sql_mode");
    if (token.kind != Kind::word) return false;
    std::string_view name = token.text;
    if (name.size() > 1 && name.starts_with("@@")) name.remove_prefix(2);
    for (std::string_view scope : {"SESSION.", "LOCAL.", "GLOBAL.", "PERSIST.", "PERSIST_ONLY."}) {
        if (name.starts_with(scope)) {
            name.remove_prefix(scope.size());
            break;
        }
    }
    return name == "SQL_MODE";
}

// The scanner keeps backslashes in quoted text, so they're dropped before the search: 'AN\SI'
// folds to ANSI and is caught. Matching parts of the value means "ANSI" covers ANSI_QUOTES as
// well, and a mode is found anywhere in a comma-separated list.
bool mode_breaks_quoting(std::string_view value) {
    std::string folded;
    folded.reserve(value.size());
    for (char c : value) {
        if (c == '\\') continue;
        folded.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    for (std::string_view mode : {"NO_BACKSLASH_ESCAPES", "ANSI", "DB2", "MSSQL", "ORACLE", "POSTGRESQL", "MAXDB"}) {
        if (folded.find(mode) != std::string::npos) return true;
    }
    return false;
}

// For SET @A=@@SQL_MODE, SQL_MODE='' the variable goes through seen, equals and from_mode, and the
// comma then puts A in saved_modes. The same comma is handled again from idle, and SQL_MODE begins
// the second assignment. A later SQL_MODE=@A is accepted because A is a saved copy.
std::optional<ScriptFinding> track_sql_mode(StatementChecker& checker, const ScriptToken& token,
                                            bool in_mariadb_comment) {
    // Idle is the default outcome, so a state that wants to go on must set checker.mode again
    // before it returns.
    Mode mode = std::exchange(checker.mode, Mode::idle);
    // A token is handled at most twice: in the state it found, then afresh from idle.
    for (int pass = 0; pass < 2; ++pass, mode = Mode::idle) {
        switch (mode) {
        case Mode::idle:
            if (names_sql_mode(token)) {
                checker.mode = Mode::after_name;
            } else if (auto name = user_variable(token)) {
                checker.mode = Mode::variable;
                checker.variable = std::move(*name);
                checker.touched_mariadb = in_mariadb_comment;
                checker.step = Step::seen;
            }
            return std::nullopt;
        case Mode::after_name:
            if (is_punct(token, '=')) {
                checker.mode = Mode::expect_value;
                return std::nullopt;
            }
            if (is_punct(token, ':')) {
                checker.mode = Mode::after_colon;
                return std::nullopt;
            }
            // The mode was only read, not set. This token may itself name a variable or the mode,
            // so it gets a fresh look from idle.
            continue;
        case Mode::after_colon:
            if (is_punct(token, '=')) {
                checker.mode = Mode::expect_value;
                return std::nullopt;
            }
            continue;
        case Mode::expect_value:
            if (is_word(token, "DEFAULT")) {
                checker.mode = Mode::after_value;
                return std::nullopt;
            }
            if (token.kind == Kind::quoted && (token.byte == '\'' || token.byte == '"')) {
                // A value too long to be kept whole is refused too, since the dropped part could
                // name any mode.
                if (!token.complete || mode_breaks_quoting(token.text))
                    return quoting("sets an SQL mode with NO_BACKSLASH_ESCAPES or ANSI_QUOTES");
                checker.mode = Mode::after_value;
                return std::nullopt;
            }
            if (auto name = user_variable(token)) {
                // A changed name is refused even if it was saved earlier, because it may no longer
                // hold the copied mode.
                if (checker.changed_variables.contains(*name) || !checker.saved_modes.contains(*name))
                    return quoting(fmt::format("sets the SQL mode from @{}, which Quenlo can't follow", ascii_lower(*name)));
                // No limit check is needed: the name is already in saved_modes, so this set can't
                // outgrow that one.
                checker.mode_sources.insert(std::move(*name));
                checker.mode = Mode::after_value;
                return std::nullopt;
            }
            return quoting(std::string(unreadable_mode));
        case Mode::after_value:
            // Anything joined to the value, such as an operator or a second string, could alter
            // the result, so only the end of the value is accepted.
            if (ends_a_value(token)) continue;
            return quoting(std::string(unreadable_mode));
        case Mode::variable: {
            // One token from a MariaDB-only comment spoils the whole copy, because a MySQL server
            // skips that text.
            if (in_mariadb_comment) checker.touched_mariadb = true;
            bool save = false;
            switch (checker.step) {
            case Step::seen:
                if (is_punct(token, ':') || is_punct(token, '=')) {
                    checker.mode = Mode::variable;
                    checker.step = is_punct(token, ':') ? Step::colon : Step::equals;
                    return std::nullopt;
                }
                break;
            case Step::colon:
                if (is_punct(token, '=')) {
                    checker.mode = Mode::variable;
                    checker.step = Step::equals;
                    return std::nullopt;
                }
                break;
            case Step::equals:
                if (names_sql_mode(token)) {
                    checker.mode = Mode::variable;
                    checker.step = Step::from_mode;
                    return std::nullopt;
                }
                break;
            // The copy counts only if nothing follows the mode's name: @A=@@SQL_MODE plus an
            // operator makes A a changed variable.
            case Step::from_mode: save = ends_a_value(token); break;
            }
            auto name = std::move(checker.variable);
            checker.variable.clear();
            if (save) {
                // Only a plain SET outside MariaDB-only text is a copy every server makes.
                const bool plain_set = !checker.statement_mysql.empty() && checker.statement_mysql[0].word &&
                                       checker.statement_mysql[0].text == "SET";
                // A copy that fails this test goes in neither set, so setting the mode from that
                // name is refused unless an earlier copy was recorded.
                if (!checker.touched_mariadb && plain_set) {
                    if (set_is_full(checker, name)) return too_many();
                    checker.saved_modes.insert(std::move(name));
                }
            } else {
                // Together with the changed_variables test above, this refuses a variable that is
                // both changed and used as a source, whichever comes first. A mere mention counts
                // as a change here, so reading a source variable is refused too.
                if (checker.mode_sources.contains(name))
                    return quoting(fmt::format("changes @{}, which an SQL mode is set from", ascii_lower(name)));
                if (set_is_full(checker, name)) return too_many();
                checker.changed_variables.insert(std::move(name));
            }
            // The token that ended the variable's turn is still unread: in @A=@B it is "@B", which
            // now starts being followed itself.
            continue;
        }
        }
    }
    return std::nullopt;
}

std::optional<ScriptFinding> check_statement_token(StatementChecker& checker, const ScriptToken& token,
                                                   bool in_mariadb_comment) {
    // These tokens mark boundaries or NULL and open no statement, so they stay out of the lists
    // but still reach the mode tracking.
    const bool structural =
        token.kind == Kind::null_escape || token.kind == Kind::comment_end || token.kind == Kind::statement_end;
    if (!structural) {
        // Two lists give both readings of a statement: a MariaDB server runs the text in its own
        // comments, while MySQL sees the statement begin after it.
        if (auto found = offer(checker.statement_all, token)) return found;
        if (!in_mariadb_comment) {
            if (auto found = offer(checker.statement_mysql, token)) return found;
        }
    }
    // Tracking must run before the lists are cleared. The token that ends SET @A=@@SQL_MODE; is
    // the one that saves A, and that needs the list's first word to still be SET.
    if (auto found = track_sql_mode(checker, token, in_mariadb_comment)) return found;
    if (token.kind == Kind::statement_end) {
        checker.statement_all.clear();
        checker.statement_mysql.clear();
    }
    return std::nullopt;
}

} // namespace wyvel::backups
