// Reads each input as a site's .env file, sets a line in it and renames its address's host: the two
// readers agree, and the first assignment of a name wins.

#include "core/sites/folders/env_file.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto env = wyvel::sites::parse_env_text(text);
    const auto assignments = wyvel::sites::parse_env_assignments(text);
    check(env.size() <= assignments.size());
    for (const auto& [name, value] : assignments) check(env.contains(name));
    std::set<std::string> seen;
    for (const auto& [name, value] : assignments)
        if (seen.insert(name).second) check(env.at(name) == value);
    check(wyvel::sites::missing_env_keys(text, text).empty());

    const std::string set = wyvel::sites::set_env_values(text, {{"WYVEL_FUZZ", "set-value"}});
    check(set.ends_with('\n'));
    (void)wyvel::sites::parse_env_text(set);
    (void)wyvel::sites::replace_app_url_host(text, "blog.test", "news.test");
    return 0;
}
