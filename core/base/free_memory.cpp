#include "core/base/free_memory.hpp"

#include <malloc.h>

// Resolved only in programs that link mimalloc.
extern "C" void mi_collect(bool force) __attribute__((weak));

namespace wyvel {

bool heaps_per_thread() { return mi_collect != nullptr; }

void give_back_free_memory() {
    if (mi_collect) mi_collect(true);
    else ::malloc_trim(0);
}

} // namespace wyvel
