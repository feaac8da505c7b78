/*
 * Reads a dump script as a stream, cuts it into words, quoted text and punctuation much as the
 * database clients do, and turns the first problem into advice for the user.
 * check_dump_before_restore opens the file and feeds it through the gzip reader to
 * scan_mysql_dump_script, which runs one DumpScanner. Its step() handles the byte at the read
 * position and either moves on or returns a finding, while check() passes finished tokens to the
 * statement checker. Quote, comment, delimiter and line state carry over from step to step, so a
 * scanner serves one script only.
 */
#include "core/backups/dump_scanner.hpp"

#include "core/backups/gzip_reader.hpp"

#include "core/base/utf8.hpp"
#include "core/platform/unique_fd.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace wyvel::backups {
namespace {

using Kind = ScriptToken::Kind;
using F = ScriptFindingKind;

constexpr std::size_t chunk_size = 65'536;
// Further bytes of a word are dropped. The words compared against are all shorter, so a cut word
// can't be mistaken for one of them.
constexpr std::size_t max_word = 64;
// Bounds the memory a huge string in an INSERT can take. The excess is dropped and the token
// marked incomplete, which matters only where it sets the SQL mode.
constexpr std::size_t max_quoted = 4'096;
constexpr std::size_t max_delimiter = 15;

// The line feed is missing on purpose: step() handles it before asking, and other callers test it
// separately.
bool is_space(std::uint8_t c) { return c == 9 || c == 11 || c == 12 || c == 13 || c == 32; }
bool is_quote(std::uint8_t c) { return c == '\'' || c == '"' || c == '`'; }
// With "@" and "." counted in, @@SESSION.SQL_MODE arrives as one word. Bytes from 0x80 up keep
// UTF-8 names in one piece.
bool is_word_byte(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '.' ||
           c == '@' || c == '_' || c >= 0x80;
}
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

ScriptFinding uncheckable(std::string text) { return {F::uncheckable, std::move(text), 0}; }

class DumpScanner {
public:
    explicit DumpScanner(ScriptReader reader) : reader_(std::move(reader)) {}

    // An error means the script couldn't be read, an empty optional that nothing was found. A
    // leading UTF-8 byte order mark is skipped so that it doesn't become part of the first word.
    std::expected<std::optional<ScriptFinding>, std::string> run() {
        if (peek(0) == 0xEF && peek(1) == 0xBB && peek(2) == 0xBF) advance(3);
        while (auto c = peek(0)) {
            if (auto found = step(*c)) return stop(std::move(*found));
            // A failed read makes lookahead act like the end of the script, so what this step
            // decided can't be relied on.
            if (read_error_) return std::unexpected(*read_error_);
        }
        if (read_error_) return std::unexpected(*read_error_);
        // The last statement may have no delimiter. Its final word is flushed first, then an end
        // token lets a pending variable or mode value be settled.
        if (auto found = finish_word()) return stop(std::move(*found));
        if (auto found = track_sql_mode(checker_, {Kind::statement_end, {}, true, 0}, false))
            return stop(std::move(*found));
        return std::nullopt;
    }

private:
    enum class Versioned : std::uint8_t { none, mysql, mariadb };

    // A read error wins over what a cut-short lookahead seemed to show.
    std::expected<std::optional<ScriptFinding>, std::string> stop(ScriptFinding found) {
        if (read_error_) return std::unexpected(*read_error_);
        found.line = line_;
        return found;
    }

    // Reads on until the byte k places ahead is buffered, so lookahead works across chunk borders.
    // Nothing is returned only past the end or after a failed read.
    std::optional<std::uint8_t> peek(std::size_t k) {
        while (pos_ + k >= buffer_.size() && !ended_) fill();
        if (pos_ + k >= buffer_.size()) return std::nullopt;
        return static_cast<std::uint8_t>(buffer_[pos_ + k]);
    }

    void fill() {
        // Dropping the used part once it is half the buffer keeps memory bounded while unread
        // lookahead survives. With 65,536 bytes buffered and 65,535 used, one byte is kept and the
        // next chunk goes after it.
        if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
            buffer_.erase(0, pos_);
            pos_ = 0;
        }
        const auto had = buffer_.size();
        buffer_.resize(had + chunk_size);
        auto got = reader_(buffer_.data() + had, chunk_size);
        if (!got) {
            buffer_.resize(had);
            read_error_ = std::move(got.error());
            ended_ = true;
            return;
        }
        buffer_.resize(had + *got);
        if (*got == 0) ended_ = true;
    }

    // This never reads more input, so callers must have peeked at the bytes they skip.
    void advance(std::size_t n) { pos_ = std::min(pos_ + n, buffer_.size()); }

    bool peek_is(std::size_t k, std::uint8_t c) { return peek(k) == c; }

    std::optional<ScriptFinding> check(ScriptToken token) {
        return check_statement_token(checker_, token, versioned_ == Versioned::mariadb);
    }

    // The two kinds of text are kept apart because ordinary text rules out a DELIMITER line, while
    // MariaDB-only text makes such a line uncheckable.
    void mark_text() {
        if (versioned_ == Versioned::mariadb) statement_has_mariadb_text_ = true;
        else statement_has_text_ = true;
    }

    void add_quoted(char c) {
        if (quoted_.size() < max_quoted) quoted_.push_back(c);
        else quoted_complete_ = false;
    }

    // Must run before any other token is sent, or the checker would get tokens out of order. With
    // no word pending it does nothing.
    std::optional<ScriptFinding> finish_word() {
        if (word_.empty()) return std::nullopt;
        auto text = utf8_lossy(word_);
        for (auto& c : text) c = upper(c);
        word_.clear();
        const bool at_command = std::exchange(word_at_command_position_, false);
        // The checker goes first, so STATUS opening a statement is a client_command. In "SELECT
        // 1", line feed, "STATUS", it isn't the first word, and the test below reports
        // command_position instead.
        if (auto found = check({Kind::word, text, true, 0})) return found;
        if (at_command && is_client_command_word(text)) {
            for (auto& c : text) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            return ScriptFinding{F::command_position, std::move(text), 0};
        }
        return std::nullopt;
    }

    // The order of the tests decides what a byte means: comments and quotes come before the
    // delimiter, so a ";" inside them ends nothing, and the delimiter comes before the switch, so
    // one made of word bytes or comment signs still works.
    std::optional<ScriptFinding> step(std::uint8_t c) {
        // Line feeds count lines wherever they stand.
        if (c == '\n') {
            if (in_quote_) {
                add_quoted('\n');
            } else {
                // The word is finished before line_ goes up, so a finding names the line the word
                // stands on.
                if (auto found = finish_word()) return found;
                previous_ = '\n';
                command_position_ = true;
            }
            ++line_;
            at_line_start_ = true;
            advance(1);
            return std::nullopt;
        }
        if (in_block_comment_) {
            if (is_space(c)) {
                advance(1);
                return std::nullopt;
            }
            at_line_start_ = false;
            if (c == '*' && peek_is(1, '/')) {
                in_block_comment_ = false;
                // A word right after a comment counts as standing where a client reads its
                // commands, just as one after a line feed does.
                command_position_ = true;
                advance(2);
            } else {
                advance(1);
            }
            return std::nullopt;
        }
        if (in_quote_) return quote_byte(c);
        if (at_line_start_) {
            if (is_space(c)) {
                advance(1);
                return std::nullopt;
            }
            at_line_start_ = false;
            // The word has nine letters, so the byte at index 9 must be the blank after it.
            // Without one, as in "DELIMITER;", it is read as a plain word and the checker refuses
            // it.
            if (!statement_has_text_ && versioned_ == Versioned::none && spells_delimiter() &&
                (peek_is(9, '\t') || peek_is(9, ' ')))
                return delimiter_line();
        }
        if (is_space(c)) {
            if (auto found = finish_word()) return found;
            previous_ = ' ';
            advance(1);
            return std::nullopt;
        }
        if (at_delimiter()) {
            if (versioned_ == Versioned::mariadb) return uncheckable("the delimiter inside a /*M! comment");
            // A delimiter can follow a word directly: with "$$" set, "END$$" first yields END,
            // then the end of the statement.
            if (auto found = finish_word()) return found;
            if (auto found = check({Kind::statement_end, {}, true, 0})) return found;
            command_position_ = true;
            statement_has_text_ = false;
            statement_has_mariadb_text_ = false;
            // Stands for whatever the delimiter is. The test for quoted variable names only needs
            // a byte that is neither a quote nor part of a word.
            previous_ = ';';
            advance(delimiter_.size());
            return std::nullopt;
        }
        switch (c) {
        case '\'':
        case '"':
        case '`':
            if (versioned_ == Versioned::mariadb) return uncheckable("a quote inside a /*M! comment");
            if (auto found = finish_word()) return found;
            statement_has_text_ = true;
            command_position_ = false;
            in_quote_ = true;
            quote_ = static_cast<char>(c);
            quoted_.clear();
            quoted_complete_ = true;
            advance(1);
            return std::nullopt;
        case '-':
            if (peek_is(1, '-')) {
                const auto after = peek(2);
                // Two dashes start a comment only before a blank, a line end or the end of the
                // script. In the middle of a statement, 5--3 stays arithmetic.
                const bool spaced = !after || is_space(*after) || *after == '\n';
                if (!spaced && !statement_has_text_ && versioned_ != Versioned::mariadb)
                    return uncheckable("-- with no space after it before a statement, which the mariadb client skips "
                                       "with the rest of its line and the mysql client reads as SQL");
                if (spaced) return line_comment();
            }
            return ordinary(c);
        case '/':
            if (peek_is(1, '*')) return comment_opening();
            return ordinary(c);
        case '@':
            // In 'user'@'host' or root@'host' the "@" follows a quote or a word byte and belongs
            // to an account name. Elsewhere it begins a variable whose name would arrive as a
            // separate quoted token, which the mode tracking can't connect to it.
            if (auto next = peek(1); next && is_quote(*next) && !is_quote(previous_) && !is_word_byte(previous_))
                return uncheckable("a user variable named in quotes");
            return ordinary(c);
        case '#': return line_comment();
        case '*':
            if (versioned_ != Versioned::none && peek_is(1, '/')) {
                if (auto found = finish_word()) return found;
                // Sent while versioned_ is still set, so the checker knows which kind of comment
                // is closing.
                if (auto found = check({Kind::comment_end, {}, true, 0})) return found;
                command_position_ = true;
                versioned_ = Versioned::none;
                previous_ = '/';
                advance(2);
                return std::nullopt;
            }
            return ordinary(c);
        case '\\': return backslash_command();
        default: return ordinary(c);
        }
    }

    std::optional<ScriptFinding> quote_byte(std::uint8_t c) {
        at_line_start_ = false;
        // A backslash takes the next byte with it, so \' doesn't end the string. Inside backticks
        // it is an ordinary byte.
        if (c == '\\' && quote_ != '`') {
            add_quoted('\\');
            if (auto next = peek(1)) {
                add_quoted(static_cast<char>(*next));
                // An escaped line feed is consumed here and never reaches the counting in step().
                if (*next == '\n') ++line_;
                advance(2);
            } else {
                advance(1);
            }
            return std::nullopt;
        }
        // A doubled quote isn't joined: 'a''b' gives two tokens, a and b. For an SQL mode value,
        // the second one makes the checker refuse it.
        if (c == static_cast<std::uint8_t>(quote_)) {
            in_quote_ = false;
            advance(1);
            previous_ = c;
            ScriptToken token{Kind::quoted, std::move(quoted_), quoted_complete_, quote_};
            quoted_.clear();
            return check(std::move(token));
        }
        add_quoted(static_cast<char>(c));
        advance(1);
        return std::nullopt;
    }

    std::optional<ScriptFinding> ordinary(std::uint8_t c) {
        mark_text();
        if (is_word_byte(c)) {
            if (word_.empty()) {
                // Remembered at the word's first byte, because the word is judged only when it
                // ends and the position has moved on by then.
                word_at_command_position_ = command_position_;
                command_position_ = false;
            }
            if (word_.size() < max_word) word_.push_back(static_cast<char>(c));
            previous_ = c;
            advance(1);
            return std::nullopt;
        }
        if (auto found = finish_word()) return found;
        if (auto found = check({Kind::punct, {}, true, static_cast<char>(c)})) return found;
        const bool was_command_position = std::exchange(command_position_, false);
        previous_ = c;
        advance(1);
        // A "?" that opens a statement was already reported by the checker, so this catches one
        // further into a statement, for example first on a new line.
        if (c == '?' && was_command_position) return ScriptFinding{F::command_position, "?", 0};
        return std::nullopt;
    }

    bool spells_delimiter() {
        constexpr std::string_view word = "DELIMITER";
        for (std::size_t i = 0; i < word.size(); ++i) {
            auto b = peek(i);
            if (!b || upper(static_cast<char>(*b)) != word[i]) return false;
        }
        return true;
    }

    // delimiter_ is never empty, since delimiter_line() refuses an empty one; otherwise every
    // position would match. Near the end of the script a missing byte counts as a mismatch.
    bool at_delimiter() {
        for (std::size_t i = 0; i < delimiter_.size(); ++i) {
            if (peek(i) != static_cast<std::uint8_t>(delimiter_[i])) return false;
        }
        return true;
    }

    // Takes the new delimiter from the rest of the line without sending any token. "DELIMITER ;;"
    // sets ";;", and trailing spaces are allowed. More text after it, a tab, a quote, a backslash
    // or a 16th character makes the line unreadable.
    std::optional<ScriptFinding> delimiter_line() {
        if (statement_has_mariadb_text_) return uncheckable("DELIMITER after a /*M! comment in the same statement");
        advance(9);
        while (peek_is(0, '\t') || peek_is(0, ' ')) advance(1);
        const auto unreadable = [] { return uncheckable("a DELIMITER line Quenlo can't read"); };
        // The line end is only looked at and left in place, so step() still counts the line.
        auto line_ends = [&](std::optional<std::uint8_t> b) {
            return !b || *b == '\n' || (*b == '\r' && peek_is(1, '\n'));
        };
        std::string delimiter;
        while (true) {
            const auto b = peek(0);
            if (line_ends(b) || *b == ' ') break;
            if (*b < 33 || *b > 126 || *b == '"' || *b == '\'' || *b == '\\' || *b == '`') return unreadable();
            if (delimiter.size() == max_delimiter) return unreadable();
            delimiter.push_back(static_cast<char>(*b));
            advance(1);
        }
        while (peek_is(0, ' ')) advance(1);
        if (!line_ends(peek(0)) || delimiter.empty()) return unreadable();
        delimiter_ = std::move(delimiter);
        return std::nullopt;
    }

    std::optional<ScriptFinding> comment_opening() {
        // A comment separates words, so one standing directly before it is complete.
        if (auto found = finish_word()) return found;
        const bool mariadb = peek_is(2, 'M') && peek_is(3, '!');
        if (versioned_ != Versioned::none) return uncheckable("a comment inside a versioned comment");
        if (peek_is(2, '+')) return uncheckable("an optimizer hint comment (/*+)");
        if (peek_is(2, '!') || mariadb) {
            if (mariadb) {
                versioned_ = Versioned::mariadb;
                statement_has_mariadb_text_ = true;
                advance(4);
            } else {
                versioned_ = Versioned::mysql;
                statement_has_text_ = true;
                advance(3);
            }
            // The version digits are skipped so that the first SQL word, not a number, becomes the
            // statement's opening.
            while (auto d = peek(0)) {
                if (*d < '0' || *d > '9') break;
                advance(1);
            }
            command_position_ = true;
            return std::nullopt;
        }
        in_block_comment_ = true;
        previous_ = ' ';
        advance(2);
        return std::nullopt;
    }

    std::optional<ScriptFinding> line_comment() {
        if (versioned_ == Versioned::mariadb) return uncheckable("a comment inside a /*M! comment");
        if (auto found = finish_word()) return found;
        previous_ = ' ';
        while (auto b = peek(0)) {
            // Stops before the line feed so that step() counts it and marks the new line's start.
            if (*b == '\n') break;
            advance(1);
        }
        return std::nullopt;
    }

    // Apart from \N, which is NULL, a backslash outside quotes is taken for a client command. When
    // the next byte isn't printable, only the backslash is reported, which keeps the message
    // readable.
    std::optional<ScriptFinding> backslash_command() {
        const auto next = peek(1);
        if (!next || *next < 33 || *next > 126) return ScriptFinding{F::client_command, "\\", 0};
        // Inside a MariaDB-only comment this pair is passed over without a token.
        if (*next == '-' && versioned_ == Versioned::mariadb) {
            advance(2);
            return std::nullopt;
        }
        if (*next == 'N') {
            if (auto found = finish_word()) return found;
            mark_text();
            command_position_ = false;
            if (auto found = check({Kind::null_escape, {}, true, 0})) return found;
            previous_ = 'N';
            advance(2);
            return std::nullopt;
        }
        return ScriptFinding{F::client_command, std::string{'\\', static_cast<char>(*next)}, 0};
    }

    ScriptReader reader_;
    std::string buffer_;
    std::size_t pos_ = 0;
    // Set after a read of zero bytes and also after a failed one, so that peek() stops asking for
    // more.
    bool ended_ = false;
    std::optional<std::string> read_error_;

    std::string delimiter_ = ";";
    std::string word_;
    std::string quoted_;
    bool quoted_complete_ = true;
    bool in_quote_ = false;
    char quote_ = 0;
    bool in_block_comment_ = false;
    Versioned versioned_ = Versioned::none;
    std::uint64_t line_ = 1;
    bool at_line_start_ = true;
    bool statement_has_text_ = false;
    bool statement_has_mariadb_text_ = false;
    // True at the start, after a line feed, a comment or a delimiter, and just inside a versioned
    // comment, until the next token uses it up.
    bool command_position_ = true;
    bool word_at_command_position_ = false;
    std::uint8_t previous_ = '\n';
    StatementChecker checker_;
};

} // namespace

// The reader fills the buffer it is given and returns how many bytes it wrote, with 0 for the end.
// Short reads are fine.
std::expected<std::optional<ScriptFinding>, std::string> scan_mysql_dump_script(ScriptReader reader) {
    DumpScanner scanner(std::move(reader));
    return scanner.run();
}

// Each text has to fit its sentence: quoting_mode texts begin with a verb, as in "sets an SQL
// mode", while the others name a thing and follow words such as "has".
std::string restore_advice_text(const ScriptFinding& finding, std::string_view file_label,
                                std::string_view client_name, bool own_backup) {
    // This phrase completes a sentence after "or", while the two below are whole sentences of
    // their own.
    const std::string_view a = own_backup ? "restore another backup"
                                          : "export the dump again with the dump command Quenlo shows";
    const std::string_view b =
        own_backup ? "Restore a backup of the one database, as Quenlo's own backups are."
                   : "Dump the one database with the command Quenlo shows (without --databases or --all-databases), "
                     "then import that file.";
    const std::string_view c = own_backup ? "Restore another backup." : "Export the dump again with the dump command Quenlo shows.";
    const auto line = finding.line;
    const auto& text = finding.text;
    switch (finding.kind) {
    case F::client_command:
        return fmt::format("Line {} of {} has {}, a {} client command, which Quenlo doesn't run in a restore. Remove "
                           "it, or {}.",
                           line, file_label, text, client_name, a);
    case F::other_database:
        return fmt::format("Line {} of {} starts a statement with {}, which reaches another database, so Quenlo "
                           "won't restore it. {}",
                           line, file_label, text, b);
    case F::quoting_mode:
        return fmt::format("Line {} of {} {}, which changes how a restore reads quotes and backslashes, so Quenlo "
                           "won't restore it. Remove it, or {}.",
                           line, file_label, text, a);
    case F::dynamic_sql:
        return fmt::format("Line {} of {} starts a statement with {}, which runs SQL put together during the restore "
                           "that Quenlo can't check, so Quenlo won't restore it. Remove it, or {}.",
                           line, file_label, text, a);
    case F::uncheckable:
        return fmt::format("Line {} of {} has {}, which Quenlo can't check, so Quenlo won't restore it. Remove it, "
                           "or {}.",
                           line, file_label, text, a);
    case F::command_position:
        return fmt::format("Line {} of {} has {} where the {} client reads its own commands (first on a line, or "
                           "right after a comment or the delimiter), and Quenlo doesn't run client commands in a "
                           "restore. If it's part of your SQL, take out the line break or comment in front of it, or "
                           "put a name in backticks; otherwise remove it, or {}.",
                           line, file_label, text, client_name, a);
    case F::too_many_variables:
        return fmt::format("Line {} of {} names more than {} different user variables, more than Quenlo follows when "
                           "it checks a dump, so Quenlo won't restore it. {}",
                           line, file_label, text, c);
    }
    // Reached only for a value outside the enum, since every kind returns above.
    return text;
}

BackupResult<void> check_dump_before_restore(const std::filesystem::path& path, std::string_view client_name,
                                             bool own_backup) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is read at once, before another call can change it.
    if (fd < 0) return std::unexpected(BackupError::io_error(path, std::generic_category().message(errno)));
    // Declared before the gzip reader and so destroyed after it, which keeps the descriptor's
    // owner alive for as long as the reader exists.
    platform::UniqueFd owned(fd);
    GzipFileReader gzip(fd);
    auto scanned = scan_mysql_dump_script([&gzip](char* out, std::size_t size) { return gzip.read(out, size); });
    if (!scanned) return std::unexpected(BackupError::io_error(path, std::move(scanned.error())));
    // The outer value says the script could be read; the optional inside it says whether something
    // was found.
    if (*scanned) {
        return std::unexpected(BackupError::of(BackupError::Kind::script_refused,
                                               restore_advice_text(**scanned, "the dump", client_name, own_backup)));
    }
    return {};
}

} // namespace wyvel::backups
