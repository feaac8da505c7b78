/*
 * Runs one thread per event loop and counts the connections seated on each. A caller picks a loop
 * with `choose` and then holds a Seat on it; when the last seat of a loop goes, a timer on that
 * loop starts the return of memory. Seat counts are relaxed atomics, as they guide placement and
 * rest but guard no other data.
 */
#include "core/base/async/io_pool.hpp"

#include "core/base/free_memory.hpp"
#include "core/base/processors.hpp"
#include "core/base/runtime.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

#include <pthread.h>

namespace wyvel {

IoPool::IoPool(unsigned loops) {
    if (loops == 0) loops = usable_processors();
    for (unsigned i = 0; i < loops; ++i) {
        // On the heap, so the pointers held by threads and seats stay good as the vector grows.
        auto loop = std::make_unique<Loop>();
        loop->pool = this;
        loop->thread = std::thread([io = &loop->io] {
            pthread_setname_np(pthread_self(), "connection loop");
            io->run();
        });
        loops_.push_back(std::move(loop));
    }
}

IoPool::~IoPool() {
    // All loops are told to stop before the first join, so they wind down together.
    for (auto& loop : loops_) {
        loop->work.reset();
        loop->io.stop();
    }
    for (auto& loop : loops_) {
        if (loop->thread.joinable() && loop->thread.get_id() != std::this_thread::get_id()) loop->thread.join();
        detail::close_result_gate(loop->io);
    }
}

asio::any_io_executor IoPool::next() {
    return loops_[turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->io.get_executor();
}

unsigned IoPool::choose() const {
    // With 8 loops, loops 0 to 3 take 4 connections each up to 16, then 8 each up to 32; the 33rd
    // goes to loop 4. At least one loop is filled first, even in a pool of one.
    const unsigned filled_first = std::max(1u, size() / 2);
    for (unsigned limit : {seats_per_loop, 2 * seats_per_loop}) {
        for (unsigned i = 0; i < filled_first; ++i)
            if (loops_[i]->seated.load(std::memory_order_relaxed) < limit) return i;
    }
    unsigned chosen = 0;
    unsigned fewest = ~0u;
    for (unsigned i = 0; i < loops_.size(); ++i) {
        const unsigned seated = loops_[i]->seated.load(std::memory_order_relaxed);
        if (seated < fewest) {
            fewest = seated;
            chosen = i;
        }
    }
    return chosen;
}

IoPool::Seat IoPool::seat(unsigned loop) {
    loops_[loop]->seated.fetch_add(1, std::memory_order_relaxed);
    return Seat(loops_[loop].get());
}

IoPool::Seat::~Seat() {
    // `fetch_sub` returns the count before the subtraction, so 1 means this was the last seat.
    if (!loop_ || loop_->seated.fetch_sub(1, std::memory_order_relaxed) != 1) return;
    // The timer is the loop's own: armed again (and the earlier wait ended) on its thread.
    asio::post(loop_->io, [loop = loop_] { rest_then_give_back(loop, 2); });
}

// Twice: mimalloc hands back pages freed in the last moments only when asked again later.
void IoPool::rest_then_give_back(Loop* loop, int times) {
    // Setting a new expiry cancels the wait before it, whose handler then sees an error and stops.
    loop->resting.expires_after(rest);
    loop->resting.async_wait([loop, times](const boost::system::error_code& ec) {
        if (ec || loop->seated.load(std::memory_order_relaxed) != 0) return;
        give_back_free_memory();
        if (times == 2) loop->pool->rested();
        if (times > 1) rest_then_give_back(loop, times - 1);
    });
}

void IoPool::give_back_at_rest() {
    for (const auto& loop : loops_) asio::post(loop->io, [loop = loop.get()] { rest_then_give_back(loop, 2); });
}

void IoPool::rested() {
    for (const auto& loop : loops_) {
        if (loop->seated.load(std::memory_order_relaxed) != 0) return;
    }
    // Loops that come to rest together let go once.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // Loops that read the same `last` race on the exchange below, and one wins.
    auto last = code_given_back_.load(std::memory_order_relaxed);
    const auto spacing = std::chrono::duration_cast<std::chrono::steady_clock::duration>(rest).count();
    if (last != 0 && now - last < spacing) return;
    if (!code_given_back_.compare_exchange_strong(last, now)) return;
    give_back_code_pages();
}

IoPool& connection_loops() {
    static IoPool loops;
    return loops;
}

} // namespace wyvel
