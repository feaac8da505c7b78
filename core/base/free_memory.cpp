#include "core/base/free_memory.hpp"

#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

// Resolved only in programs that link mimalloc.
extern "C" void mi_collect(bool force) __attribute__((weak));
extern "C" long mi_option_get(int option) __attribute__((weak));
extern "C" void mi_option_set(int option, long value) __attribute__((weak));
struct mi_heap_s;
extern "C" mi_heap_s* mi_heap_new() __attribute__((weak));
extern "C" mi_heap_s* mi_heap_set_default(mi_heap_s* heap) __attribute__((weak));
extern "C" mi_heap_s* mi_heap_get_default() __attribute__((weak));
extern "C" mi_heap_s* mi_heap_get_backing() __attribute__((weak));
extern "C" void mi_heap_collect(mi_heap_s* heap, bool force) __attribute__((weak));

namespace wyvel {
namespace {

// mimalloc's delay before freed pages go back to the system (decommit_delay, purge_delay from
// 2.1), at this place in its options since 2.0.
constexpr int decommit_delay_option = 15;

// Stack kept below the caller's frame: what the calls it still makes and a signal handler need.
constexpr std::uintptr_t stack_kept_below = 64 * 1024;

// A burst's deepest calls (parsers, SQLite, TLS) leave their stack pages resident for the thread's
// life; below the caller's frame nothing is in use.
__attribute__((noinline)) void give_back_stack() {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
    void* lowest = nullptr;
    std::size_t size = 0;
    const int got = ::pthread_attr_getstack(&attr, &lowest, &size);
    ::pthread_attr_destroy(&attr);
    if (got != 0 || lowest == nullptr) return;
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(lowest) + page - 1) & ~(page - 1);
    // Only ever the thread's own stack: a frame outside it (none runs on another stack today) gives
    // nothing back.
    if (here >= reinterpret_cast<std::uintptr_t>(lowest) + size || here < from + stack_kept_below) return;
    const std::uintptr_t to = (here - stack_kept_below) & ~(page - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

bool separate_heaps() {
    return mi_heap_new && mi_heap_set_default && mi_heap_get_default && mi_heap_get_backing && mi_heap_collect;
}

thread_local mi_heap_s* apart_heap = nullptr;

void give_back_heap() {
    if (!mi_collect) {
        ::malloc_trim(0);
        return;
    }
    auto collect = [] {
        if (apart_heap) mi_heap_collect(apart_heap, true);
        mi_collect(true);
    };
    if (!mi_option_get || !mi_option_set) {
        collect();
        return;
    }
    // Pages freed while the program works wait a little, so that a busy thread reuses them
    // rather than fault them in again; that wait only ends on a later allocation, which a thread
    // at rest never makes. At rest they go at once. One thread at a time, so the usual delay is
    // what stays set.
    static const long usual = mi_option_get(decommit_delay_option);
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    mi_option_set(decommit_delay_option, 0);
    collect();
    mi_option_set(decommit_delay_option, usual);
}

} // namespace

bool heaps_per_thread() { return mi_collect != nullptr; }

void give_back_free_memory() {
    give_back_heap();
    give_back_stack();
}

AllocateFrom::AllocateFrom(ThreadPages pages) : pages_(pages) {
    const bool apart = pages == ThreadPages::apart;
    if (apart && !apart_heap && separate_heaps()) apart_heap = mi_heap_new();
    if (!apart_heap || (mi_heap_get_default() == apart_heap) == apart) return;
    mi_heap_set_default(apart ? apart_heap : mi_heap_get_backing());
    switched_ = true;
}

// The heaps of the thread it ends on, in case that is not the one it began on.
AllocateFrom::~AllocateFrom() {
    if (!switched_) return;
    if (pages_ == ThreadPages::apart) mi_heap_set_default(mi_heap_get_backing());
    else if (apart_heap) mi_heap_set_default(apart_heap);
}

void give_back_code_pages() {
    // Loaded objects only, walked under the loader's lock, so none is unloaded (and its addresses
    // reused) while its pages are let go. Segments the program can't write hold the file's own
    // bytes: the kernel reads them in again from the page cache when they run.
    auto drop = [](dl_phdr_info* info, std::size_t, void*) -> int {
        if (std::strstr(info->dlpi_name, "linux-vdso")) return 0;
        const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        for (int i = 0; i < info->dlpi_phnum; ++i) {
            const auto& segment = info->dlpi_phdr[i];
            if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
            // Whole pages inside the segment only: an edge page may be shared with a writable one.
            const std::uintptr_t first = info->dlpi_addr + segment.p_vaddr;
            const std::uintptr_t from = (first + page - 1) & ~(page - 1);
            const std::uintptr_t to = (first + segment.p_memsz) & ~(page - 1);
            if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        }
        return 0;
    };
    (void)::dl_iterate_phdr(drop, nullptr);
}

} // namespace wyvel
