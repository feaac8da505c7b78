#pragma once
// Polling for a condition that the daemon makes true in its own time.

#include <chrono>
#include <thread>

namespace wyvel::e2e {

// Asks `done` every 100 ms until it answers true or `limit` has passed; its last answer.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

} // namespace wyvel::e2e
