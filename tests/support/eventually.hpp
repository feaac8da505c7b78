#pragma once
// Waiting for something the daemon does in its own time, with a limit.

#include <chrono>
#include <thread>

namespace wyvel::e2e {

// Whether `done()` turned true within `limit`; asked every 100 ms and once more at the end.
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
