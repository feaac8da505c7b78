#pragma once
// Every way this system puts a text between quotes, one function per reader of the result.

#include <string>
#include <string_view>

namespace wyvel {

// For /bin/sh: the whole text in single quotes, each ' written as '\''. Any byte is safe inside.
std::string sh_quote(std::string_view text);

// A word of a command line to paste into a shell: bare when it is only ASCII letters, digits and
// "/._-:=@", else sh_quote.
std::string shell_quote(std::string_view text);

// An argument as a command line shown to a user: plain words bare, otherwise in double quotes
// when nothing in it is special there, else sh_quote.
std::string shell_quote_arg(std::string_view text);

// SQL: the text between quotes, each quote inside doubled. A MySQL or MariaDB identifier in
// backquotes, a string literal in single quotes (read as PostgreSQL reads it by default,
// backslashes as themselves).
std::string sql_mysql_ident(std::string_view name);
std::string sql_string(std::string_view text);

// Double quotes with backslash escapes, as a debug print shows a string: \" \\ \n \r \t, and
// \u{hex} for other control bytes. Other bytes stay as they are.
std::string debug_quote(std::string_view text);

// Double quotes with backslash escapes, so a user sees which characters are really there:
// \" \\ \t \r \n \0, and \u{hex} for every character that prints as nothing or as a plain
// space (controls, format and private-use characters, separators other than the ASCII space,
// hidden characters), for combining marks and for each byte that isn't UTF-8.
std::string quote_visibly(std::string_view text);

// A JSON string: \" \\ \b \f \n \r \t, \u00xx (lower-case hex) for other control bytes; DEL and
// every other byte as it is.
void append_json_string(std::string& out, std::string_view text);

// A TOML basic string: as JSON, but \uXXXX in upper-case hex, DEL escaped too.
void append_toml_string(std::string& out, std::string_view text);

// One segment of a URL path or one query value: letters, digits and "-._~" stay, every other byte
// becomes "%XX" (upper-case hex), so "/", "?", "&", "#" and spaces stay inside the segment.
std::string percent_encode_segment(std::string_view text);

} // namespace wyvel
