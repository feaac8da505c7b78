#include "core/base/time.hpp"

#include <limits>

namespace wyvel {

std::int64_t to_ms(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    auto since = at.time_since_epoch();
    if (since.count() < 0) return 0;
    // Compare in the clock's own unit so a huge value can't overflow on the way to ms.
    if (duration_cast<milliseconds>(since) > milliseconds::max()) return std::numeric_limits<std::int64_t>::max();
    return duration_cast<milliseconds>(since).count();
}

std::int64_t now_ms() { return to_ms(std::chrono::system_clock::now()); }

} // namespace wyvel
