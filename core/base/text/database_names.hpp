#pragma once
// The names a database may have, and the one a site's database gets by default.

#include <string>
#include <string_view>

namespace wyvel {

// True for 1 to 64 bytes of UTF-8 that don't begin with "-" or "." and hold no control character
// (U+0000-U+001F, U+007F-U+009F) and none of `"*/:<>?\|`. Spaces and letters of any script pass.
bool is_valid_db_name(std::string_view name);

// The site's name with every "-" and "." turned into "_".
std::string database_name_for_site(std::string_view site);

} // namespace wyvel
