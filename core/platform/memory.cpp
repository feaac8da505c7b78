/*
 * Asks sysconf for the physical memory and converts it to gibibytes, putting 8.0 in place of an
 * unknown size.
 */
#include "core/platform/memory.hpp"

#include <unistd.h>

namespace wyvel::platform {

std::optional<std::uint64_t> physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

float memory_gib(std::optional<std::uint64_t> bytes) {
    if (!bytes || *bytes == 0) return 8.0f;
    return static_cast<float>(static_cast<double>(*bytes) / static_cast<double>(1ull << 30));
}

float machine_memory_gib() {
    // Initialised on the first call, safely across threads; later calls return the stored value.
    static const float gib = memory_gib(physical_memory_bytes());
    return gib;
}

} // namespace wyvel::platform
