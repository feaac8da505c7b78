#pragma once
// Memory the program freed, given back to the system. Which allocator the program runs on is the
// program's choice at link time (CMake's WYVEL_ALLOCATOR): mimalloc keeps a heap per thread, and
// only the thread that freed memory can give its pages back; glibc's arenas are trimmed at once,
// from any thread, which may take milliseconds.

namespace wyvel {

// Whether each thread must give back what it freed itself.
bool heaps_per_thread();
// Gives back the calling thread's free pages (mimalloc) or every arena's (glibc), and the stack
// pages below the caller that the thread's deepest calls left resident. mimalloc hands pages back a
// little while after they were freed, and only when asked again then.
void give_back_free_memory();

// Lets go of the process's mappings of code and constant data (its own and its libraries'): the
// kernel maps 64 KiB around each page a thread touches, so start-up alone leaves most of a large
// program resident. The pages stay in the page cache, and what runs next maps them again.
void give_back_code_pages();

// The calling thread's pages for what it allocates: its usual ones, or pages kept apart from them
// (mimalloc; with glibc there is one kind). Apart is for what a burst keeps a while and then frees
// (the monitor's records): their pages then empty whole once it is freed, where a block that lives
// on, allocated among them, would hold a page each. Within an apart scope, what is kept for good
// (a thread's own state, made on first use) comes from the usual pages again.
enum class ThreadPages { usual, apart };

// While one lives, the calling thread allocates from those pages. Never held across a suspension:
// the coroutine may go on on another thread.
class AllocateFrom {
public:
    explicit AllocateFrom(ThreadPages pages);
    ~AllocateFrom();
    AllocateFrom(const AllocateFrom&) = delete;
    AllocateFrom& operator=(const AllocateFrom&) = delete;

private:
    ThreadPages pages_;
    bool switched_ = false;
};

} // namespace wyvel
