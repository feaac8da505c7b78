#pragma once
// Ports on 127.0.0.1 for tests: free ones, ones held as another program would hold them, and
// connections to them.

#include <chrono>
#include <cstdint>

namespace wyvel::e2e {

// A port on 127.0.0.1 free for both UDP and TCP a moment ago; 0 when none was found.
std::uint16_t free_loopback_port();

// Where a held port listens: 127.0.0.1, or every address as servers the system runs do.
enum class HeldAddress { loopback, every };

// A TCP listener on 127.0.0.1 for as long as the object lives. Port 0 takes one the system picks;
// a given port may be taken for a moment by daemons of tests beside this one, so it waits its turn.
class HeldPort {
public:
    explicit HeldPort(std::uint16_t port = 0, std::chrono::milliseconds limit = std::chrono::seconds(10),
                      HeldAddress address = HeldAddress::loopback);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    // The held port; 0 when it couldn't be held.
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A TCP connection to 127.0.0.1:port with Nagle off and each read or write given up after 10 s;
// -1 when it can't be made.
int connect_loopback(std::uint16_t port);

} // namespace wyvel::e2e
