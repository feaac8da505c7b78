#pragma once
// Event loops of one thread each, for connections: a connection stays on its loop, so its handlers
// never wait for another thread to be woken, and it needs no strand. One shared event loop run by
// every thread spends most of a short request's time handing work between threads.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace wyvel {

namespace asio = boost::asio;

class IoPool {
public:
    // `loops` 0 means one per processor.
    explicit IoPool(unsigned loops = 0);
    // Stops the loops and waits for their threads; what is still pending on them is dropped.
    ~IoPool();
    IoPool(const IoPool&) = delete;
    IoPool& operator=(const IoPool&) = delete;

    // The loops in turn.
    asio::any_io_executor next();
    unsigned size() const { return static_cast<unsigned>(loops_.size()); }

private:
    struct Loop {
        asio::io_context io{1};
        asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
        std::thread thread;
    };
    std::vector<std::unique_ptr<Loop>> loops_;
    std::atomic<unsigned> turn_{0};
};

// The loops every listener's connections run on, made at first use and stopped at exit.
IoPool& connection_loops();

} // namespace wyvel
