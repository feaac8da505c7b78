#include "core/base/async/io_pool.hpp"

#include "core/base/runtime.hpp"

#include <algorithm>

namespace wyvel {

IoPool::IoPool(unsigned loops) {
    if (loops == 0) loops = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < loops; ++i) {
        auto loop = std::make_unique<Loop>();
        loop->thread = std::thread([io = &loop->io] { io->run(); });
        loops_.push_back(std::move(loop));
    }
}

IoPool::~IoPool() {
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
    unsigned chosen = 0;
    unsigned fewest = ~0u;
    for (unsigned i = 0; i < loops_.size(); ++i) {
        const unsigned seated = loops_[i]->seated.load(std::memory_order_relaxed);
        if (seated < seats_per_loop) return i;
        if (seated < fewest) {
            fewest = seated;
            chosen = i;
        }
    }
    return chosen;
}

IoPool::Seat IoPool::seat(unsigned loop) {
    loops_[loop]->seated.fetch_add(1, std::memory_order_relaxed);
    return Seat(&loops_[loop]->seated);
}

IoPool::Seat::~Seat() {
    if (seated_) seated_->fetch_sub(1, std::memory_order_relaxed);
}

IoPool& connection_loops() {
    static IoPool loops;
    return loops;
}

} // namespace wyvel
