#pragma once

#include <string>
#include <string_view>

namespace wyvel {

// The text in lower case by Unicode's full mapping (root locale, so a word-final sigma becomes ς).
std::string lower_unicode(std::string_view text);

} // namespace wyvel
