#pragma once
// Memory the program freed, given back to the system. Which allocator the program runs on is the
// program's choice at link time (CMake's WYVEL_ALLOCATOR): mimalloc keeps a heap per thread, and
// only the thread that freed memory can give its pages back; glibc's arenas are trimmed at once,
// from any thread, which may take milliseconds.

namespace wyvel {

// Called first thing in main: mimalloc hands freed pages back at once instead of holding them a
// while, so memory falls after a burst of connections as it does with glibc.
void set_up_allocator();
// Whether each thread must give back what it freed itself.
bool heaps_per_thread();
// Gives back the calling thread's free pages (mimalloc) or every arena's (glibc).
void give_back_free_memory();

} // namespace wyvel
