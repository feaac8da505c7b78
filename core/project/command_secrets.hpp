#pragma once
// Whether a command line shows a secret in plain sight: a password after a database or cache
// client's flag, a "user:password" pair, a secret header, a secret-named flag or variable with a
// value, a token of a known shape, or a URL with credentials. Only reads the text.

#include <string_view>

namespace wyvel::project {

bool command_shows_secret(std::string_view command);
// A word that is a token of a known shape, or a URL with a user before "@" in its authority.
bool url_has_credentials(std::string_view word);
// "user:password": a ":" and not two numbers joined by it.
bool user_password_shape(std::string_view text);
// "Name: value" whose name says secret, with a value there or in the next word.
bool header_shows_secret(std::string_view text, bool next_word_given);
// A flag or variable name that says secret ("--api-key", "DB_PASS").
bool name_part_looks_secret(std::string_view name);

} // namespace wyvel::project
