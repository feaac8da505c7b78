// Parses the input as a URL (the text after a first NUL byte as its base) and aborts when what the
// parser writes out does not read back as itself.

#include "core/base/text/url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto nul = text.find('\0');
    const auto input = text.substr(0, nul);
    auto url = nul == std::string_view::npos ? wyvel::parse_url(input) : wyvel::parse_url(input, text.substr(nul + 1));
    if (!url) return 0;
    const std::string href = url->href();
    auto again = wyvel::parse_url(href);
    if (!again || again->href() != href) std::abort();
    (void)url->origin();
    (void)wyvel::parse_form(url->query.value_or(""));
    return 0;
}
