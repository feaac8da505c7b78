#include "core/store/safe_relative_path.hpp"

namespace wyvel::store {

bool is_safe_relative_path(std::string_view path) {
    for (std::string_view rest = path;;) {
        auto slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        if (segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (path.empty()) return true;
    if (path.front() == '/') return false;
    // A NUL would cut the path short at the system call.
    return path.find_first_of(std::string_view("\\:\0", 3)) == std::string_view::npos;
}

} // namespace wyvel::store
