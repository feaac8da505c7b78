/*
 * Feeds small scripts to the dump scanner and compares its first finding, by kind, text and line,
 * with the expected one, then checks the advice sentences and the check that runs over gzip files.
 * The table tests build Case rows with at(), and expect_cases sends each row through scan(), which
 * serves the script in short reads. A scan ends at its first finding, so a row can pin just one.
 * The last test alone touches the disk, through write_gzip and a temporary folder.
 */
#include "core/backups/dump_scanner.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

namespace wyvel::backups {
namespace {

namespace fs = std::filesystem;
using F = ScriptFindingKind;

// Hands the script over a few bytes at a time, so every lookahead crosses reads.
std::expected<std::optional<ScriptFinding>, std::string> scan(std::string_view script, std::size_t step = 3) {
    // The reader below holds this by reference and moves it on, which works because the scan is
    // over before this function returns.
    std::size_t at = 0;
    return scan_mysql_dump_script([&](char* out, std::size_t size) -> std::expected<std::size_t, std::string> {
        // The smallest of the room offered, the step and what is left. With step 3 and enough
        // room, the 9 bytes of "use shop;" arrive as 3, 3 and 3, and the next call gives 0, which
        // the scanner takes as the end of the input.
        const auto n = std::min({size, step, script.size() - at});
        std::copy_n(script.data() + at, n, out);
        at += n;
        return n;
    });
}

// The script is an owning string because some rows are joined at run time, such as the mode value
// of 5000 x's.
struct Case {
    std::string script;
    std::optional<ScriptFinding> expected; // none: the script passes
};

// Runs the rows in order. A wrong finding is reported and the next row still runs, but a read
// error ends the whole table.
void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // All rows share the same EXPECT line, so the script in the trace is what tells which row
        // failed.
        SCOPED_TRACE(c.script);
        auto result = scan(c.script);
        // Has to be an ASSERT: the next line dereferences the result, which is undefined when it
        // holds an error.
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, c.expected);
    }
}

// Lines count from 1, and the default lets a row leave the line out unless the finding lies
// further down the script.
ScriptFinding at(F kind, std::string text, std::uint64_t line = 1) { return {kind, std::move(text), line}; }

// Also expected for the mode value of 5000 x's, which names neither mode: a value that long is
// refused, not passed.
const std::string t1 = "sets an SQL mode with NO_BACKSLASH_ESCAPES or ANSI_QUOTES";
const std::string t2 = "sets the SQL mode from something Quenlo can't read";

TEST(DumpStatements, FirstWordsOfAStatement) {
    expect_cases({
        {"CREATE TABLE t (id int);\nDROP TABLE t;\nINSERT INTO t VALUES (1,'a;b');\n", std::nullopt},
        {"create database shop;", at(F::other_database, "CREATE DATABASE")},
        {"CREATE OR REPLACE SCHEMA s;", at(F::other_database, "CREATE OR REPLACE SCHEMA")},
        {"SELECT 1;\n  Drop\nSchema x;", at(F::other_database, "DROP SCHEMA", 3)},
        {"use shop;", at(F::other_database, "USE")},
        {"SELECT 1;\nsource x.sql;", at(F::client_command, "source", 2)},
        {"SHOW STATUS;", std::nullopt},
        {"PREPARE s FROM @q;", at(F::dynamic_sql, "PREPARE")},
        {"SELECT 1; EXECUTE s;", at(F::dynamic_sql, "EXECUTE")},
        {"? ;", at(F::client_command, "?")},
        // MariaDB-only text still counts for the statement as a whole.
        {"/*M!100100 USE shop */;", at(F::other_database, "USE")},
        {"/*M!100100 ' */;", at(F::uncheckable, "a quote inside a /*M! comment")},
        {"/*!40101 DROP DATABASE x */;", at(F::other_database, "DROP DATABASE")},
    });
}

TEST(DumpStatements, SqlModeIsFollowedThroughVariables) {
    expect_cases({
        {"/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\nINSERT INTO t VALUES (1);\n"
         "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n",
         std::nullopt},
        {"SET SESSION sql_mode = 'ANSI_QUOTES';", at(F::quoting_mode, t1)},
        {"SET sql_mode='PIPES_AS_CONCAT,ansi';", at(F::quoting_mode, t1)},
        {"SET `Sql_Mode` = 'NO_BACKSLASH\\_ESCAPES';", at(F::quoting_mode, t1)},
        {"SET sql_mode = 'TRADITIONAL';", std::nullopt},
        {"SET sql_mode = DEFAULT;", std::nullopt},
        {"SET sql_mode = '" + std::string(5000, 'x') + "';", at(F::quoting_mode, t1)},
        {"SET sql_mode = CONCAT(@@sql_mode, ',X');", at(F::quoting_mode, t2)},
        {"SET sql_mode = @@GLOBAL.sql_mode;", at(F::quoting_mode, t2)},
        {"SET sql_mode =", at(F::quoting_mode, t2)},
        {"SET @@SQL_MODE2 = 'ANSI';", std::nullopt},
        {"SET @m = @@sql_mode;\nSET @m = 'x';\nSET sql_mode = @m;",
         at(F::quoting_mode, "sets the SQL mode from @m, which Quenlo can't follow", 3)},
        {"SET @m = @@sql_mode;\nSET sql_mode = @m;\nSET @m := @@sql_mode;", std::nullopt},
        {"SET @m = @@sql_mode;\nSET sql_mode = @m;\nSELECT @m;",
         at(F::quoting_mode, "changes @m, which an SQL mode is set from", 3)},
        {"SELECT @m := @@sql_mode;\nSET sql_mode = @m;",
         at(F::quoting_mode, "sets the SQL mode from @m, which Quenlo can't follow", 2)},
        {"/*M!100100 SET @m = @@sql_mode */;\nSET sql_mode = @m;",
         at(F::quoting_mode, "sets the SQL mode from @m, which Quenlo can't follow", 2)},
    });
}

// Pins the limit at exactly 10000 different names: @v0 to @v9999 pass, and the next new name is
// the finding.
TEST(DumpStatements, TheNamesFollowedAreBounded) {
    std::string script;
    for (int i = 0; i < 10'000; ++i) script += "SELECT @v" + std::to_string(i) + ";\n";
    script += "SELECT @v17;\n";
    // The script is about 149,000 bytes, which steps of 3 would turn into some 50,000 reads, hence
    // the larger step here.
    ASSERT_EQ(*scan(script, 65'536), std::nullopt) << "a name already followed never counts again";
    script += "SELECT @another;\n";
    EXPECT_EQ(*scan(script, 65'536), at(F::too_many_variables, "10000", 10'002));
}

// A byte order mark is skipped and adds no line. In these literals \xBF takes in any hex digits
// that follow, so "use" may stand right after it, but a script starting with "drop" or "create"
// would need the literal split there.
TEST(DumpScanner, CommentsQuotesAndDelimiters) {
    // Expected for --x where a statement would start. A line holding just -- is a comment, and the
    // -- in SELECT 1--1 lies inside a statement, so both pass.
    const std::string no_space = "-- with no space after it before a statement, which the mariadb client skips with "
                                 "the rest of its line and the mysql client reads as SQL";
    // Expected for an empty delimiter, one of 16 characters, one followed by a tab and one
    // containing a quote. A trailing space and carriage return are accepted, as the $$ row shows.
    const std::string bad_delimiter = "a DELIMITER line Quenlo can't read";
    expect_cases({
        {"\xEF\xBB\xBFuse x;", at(F::other_database, "USE")},
        {"\xEF\xBB\xBF\nSELECT 1;\nuse x;", at(F::other_database, "USE", 3)},
        {"DELIMITER ;;\n  CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN SET @a = 1; END ;;\nDELIMITER ;\n"
         "SELECT 1;",
         std::nullopt},
        {"  delimiter $$ \r\nSELECT 1$$", std::nullopt},
        {"DELIMITER \nSELECT 1;", at(F::uncheckable, bad_delimiter)},
        {"DELIMITER " + std::string(16, '$') + "\n", at(F::uncheckable, bad_delimiter)},
        {"DELIMITER ;;\t\n", at(F::uncheckable, bad_delimiter)},
        {"DELIMITER ;'\n", at(F::uncheckable, bad_delimiter)},
        {"DELIMITER\nSELECT 1;", at(F::uncheckable, "DELIMITER that isn't at the start of its own line")},
        {"SELECT 1\nDELIMITER ;;\n", at(F::command_position, "delimiter", 2)},
        {"--x\nSELECT 1;", at(F::uncheckable, no_space)},
        {"-- x\n--\nSELECT 1--1;", std::nullopt},
        {"# x\n/*!40101 SET x=1 # y\n*/;", std::nullopt},
        {"/*M!100101 SET x=1 # y\n*/;", at(F::uncheckable, "a comment inside a /*M! comment")},
        {"/*M!999999\\- enable the sandbox mode */\nSELECT 1;", std::nullopt},
        {"SELECT \\- 1;", at(F::client_command, "\\-")},
        {"SELECT 1\\G", at(F::client_command, "\\G")},
        {"SELECT 1 \\", at(F::client_command, "\\")},
        {"INSERT INTO t VALUES (\\N);", std::nullopt},
        {"INSERT INTO t VALUES ('it''s', 'a\\'b', \"c\\\"d\");", std::nullopt},
        // A backslash closes nothing in a string, but a backquoted name ends at its quote.
        {"SELECT 'a\\';\nuse x;", std::nullopt},
        {"SELECT `a\\`;\nuse x;", at(F::other_database, "USE", 2)},
        {"SELECT @'x';", at(F::uncheckable, "a user variable named in quotes")},
        {"GRANT ALL ON t TO 'root'@'localhost', user@'host';", std::nullopt},
        {"SELECT\n?", at(F::command_position, "?", 2)},
        {"SELECT 'a\nb\nc' ; /*!50000 /* x */ */", at(F::uncheckable, "a comment inside a versioned comment", 3)},
        {"SELECT /*+ hint */ 1;", at(F::uncheckable, "an optimizer hint comment (/*+)")},
        {"/*M!100100 SELECT 1; */", at(F::uncheckable, "the delimiter inside a /*M! comment")},
        {"/*M!100100 x */\nDELIMITER ;;\n", at(F::uncheckable, "DELIMITER after a /*M! comment in the same statement", 2)},
        {"/* a\nb */ USE x;", at(F::other_database, "USE", 2)},
        {"SELECT 'never closed;\nuse x;", std::nullopt},
        {"SELECT " + std::string(100, 'u') + ";", std::nullopt},
    });
}

TEST(DumpScanner, LongWordsAreCutAndReadErrorsStopTheScan) {
    // Only the first 64 bytes of a word reach the checks.
    std::string long_word(100, 'X');
    // The word stays 100 bytes long, USE and then 97 X's. Cut to 64 bytes it still isn't USE, so
    // the script passes.
    long_word.replace(0, 3, "USE");
    EXPECT_EQ(*scan(long_word + ";"), std::nullopt);
    // Delivers a single dash, which could begin a comment, so the scanner still needs the next
    // byte when the read fails. The error must come back as it is, not as a finding or a pass.
    auto failing = scan_mysql_dump_script([calls = 0](char* out, std::size_t) mutable
                                          -> std::expected<std::size_t, std::string> {
        if (calls++ > 0) return std::unexpected(std::string("the disk went away"));
        out[0] = '-';
        return 1;
    });
    ASSERT_FALSE(failing.has_value());
    EXPECT_EQ(failing.error(), "the disk went away");
}

// The same finding gets different closing advice: a backup of one's own can be swapped for
// another, while an imported dump has to be exported again.
TEST(DumpScanner, AdviceNamesTheLineTheFileAndTheClient) {
    EXPECT_EQ(restore_advice_text(at(F::too_many_variables, "10000", 7), "the dump", "mysql", true),
              "Line 7 of the dump names more than 10000 different user variables, more than Quenlo follows when it "
              "checks a dump, so Quenlo won't restore it. Restore another backup.");
    EXPECT_EQ(restore_advice_text(at(F::too_many_variables, "10000", 7), "the dump", "mysql", false),
              "Line 7 of the dump names more than 10000 different user variables, more than Quenlo follows when it "
              "checks a dump, so Quenlo won't restore it. Export the dump again with the dump command Quenlo shows.");
    // Of the findings tried here, this is the one whose sentence uses the client's name.
    EXPECT_EQ(restore_advice_text(at(F::client_command, "source", 3), "shop.sql", "mariadb", false),
              "Line 3 of shop.sql has source, a mariadb client command, which Quenlo doesn't run in a restore. "
              "Remove it, or export the dump again with the dump command Quenlo shows.");
    EXPECT_EQ(restore_advice_text(at(F::quoting_mode, t2, 4), "the dump", "mysql", true),
              "Line 4 of the dump sets the SQL mode from something Quenlo can't read, which changes how a restore "
              "reads quotes and backslashes, so Quenlo won't restore it. Remove it, or restore another backup.");
}

void write_gzip(const fs::path& path, const std::string& text) {
    // The file is complete only after gzclose, which writes out what is still buffered and the
    // gzip trailer, so a check may open it only after this helper returns.
    gzFile gz = ::gzopen(path.c_str(), "wb");
    ::gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
    ::gzclose(gz);
}

// Tells the two failures apart by kind: script_refused when the SQL was read and turned down, io
// when the bytes couldn't be read as gzip.
TEST(DumpScanner, TheRestoreCheckReadsTheWholeCompressedBackup) {
    testing::TempFolder folder;
    const auto good = folder.path() / "good.sql.gz";
    write_gzip(good, "CREATE TABLE t (id int);\nINSERT INTO t VALUES (1);\n-- Dump completed\n");
    EXPECT_TRUE(check_dump_before_restore(good, "mariadb", true).has_value());

    const auto other = folder.path() / "other.sql.gz";
    write_gzip(other, "CREATE TABLE t (id int);\nUSE `shop`;\n");
    auto refused = check_dump_before_restore(other, "mariadb", true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, BackupError::Kind::script_refused);
    EXPECT_EQ(refused.error().text(),
              "Line 2 of the dump starts a statement with USE, which reaches another database, so Quenlo won't "
              "restore it. Restore a backup of the one database, as Quenlo's own backups are.");

    const auto plain = folder.path() / "plain.sql.gz";
    // The unnamed stream is destroyed at the end of this statement, so the text is in the file
    // before the check opens it.
    std::ofstream(plain) << "SELECT 1;\n";
    auto not_gzip = check_dump_before_restore(plain, "mysql", true);
    ASSERT_FALSE(not_gzip.has_value());
    EXPECT_EQ(not_gzip.error().kind, BackupError::Kind::io);
    // Compares just the path in front, which leaves the wording of the read error open.
    EXPECT_TRUE(not_gzip.error().text().starts_with(plain.string() + ": ")) << not_gzip.error().text();

    // A cut-short stream fails its read; a missing file names its path.
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto cut = folder.path() / "cut.sql.gz";
    // A gzip member ends in an 8-byte trailer, so dropping 6 bytes keeps all the compressed data
    // and 2 bytes of the trailer. The SQL itself passed above, so this failure can only come from
    // the stream's missing end.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 6);
    EXPECT_EQ(check_dump_before_restore(cut, "mysql", true).error().kind, BackupError::Kind::io);
    auto missing = check_dump_before_restore(folder.path() / "none.sql.gz", "mysql", true);
    EXPECT_EQ(missing.error().text(), (folder.path() / "none.sql.gz").string() + ": No such file or directory");
}

} // namespace
} // namespace wyvel::backups
