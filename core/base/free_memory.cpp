#include "core/base/free_memory.hpp"

#include <malloc.h>

#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
// Resolved only in programs that link mimalloc.
#pragma weak mi_collect
#pragma weak mi_option_set
#define WYVEL_MIMALLOC_HEADER 1
#else
extern "C" void mi_collect(bool force) __attribute__((weak));
#endif

namespace wyvel {

void set_up_allocator() {
#ifdef WYVEL_MIMALLOC_HEADER
    // Idle loops never return to the allocator, so a delayed hand-back would wait for ever there.
    if (mi_option_set) mi_option_set(mi_option_decommit_delay, 0);
#endif
}

bool heaps_per_thread() { return mi_collect != nullptr; }

void give_back_free_memory() {
    if (mi_collect) mi_collect(true);
    else ::malloc_trim(0);
}

} // namespace wyvel
