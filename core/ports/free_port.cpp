#include "core/ports/free_port.hpp"

#include "core/ports/port_owner.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <system_error>

namespace wyvel::ports {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t range_size = std::uint32_t{free_range_last} - free_range_first + 1;

struct ProbeOrder {
    std::uint32_t offset = 0;
    std::uint32_t stride = 1;
};

// Drawn once per process so that daemons started together walk the range differently.
const ProbeOrder& probe_order() {
    static const ProbeOrder order = [] {
        std::random_device random;
        std::uint64_t value = (std::uint64_t{random()} << 32) ^ random();
        ProbeOrder o;
        o.offset = static_cast<std::uint32_t>(value);
        std::uint32_t candidate = static_cast<std::uint32_t>(value >> 32) % range_size;
        while (std::gcd(candidate, range_size) != 1) candidate = (candidate + 1) % range_size;
        o.stride = candidate;
        return o;
    }();
    return order;
}

std::atomic<std::uint32_t> probe_counter{0};

std::uint16_t probe_port(std::uint64_t n) {
    const ProbeOrder& order = probe_order();
    return static_cast<std::uint16_t>(free_range_first + (n * order.stride + order.offset) % range_size);
}

struct Reservation {
    fs::path path;
    int fd = -1;
};

std::mutex held_lock;
std::deque<Reservation> held;

void close_reservation(Reservation& r) {
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
}

enum class Reserve { reserved, locked_elsewhere, unavailable };

// flock, not fcntl locks: those never conflict within one process, and a port this process still
// holds must be skipped too.
Reserve try_reserve(const fs::path& folder, std::uint16_t port, Reservation& out) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Reserve::unavailable;
    auto path = folder / std::to_string(port);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Reserve::unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        bool elsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return elsewhere ? Reserve::locked_elsewhere : Reserve::unavailable;
    }
    out = Reservation{std::move(path), fd};
    return Reserve::reserved;
}

void keep(Reservation r) {
    std::lock_guard lock(held_lock);
    held.push_back(std::move(r));
    while (held.size() > held_reservations_max) {
        close_reservation(held.front());
        held.pop_front();
    }
}

} // namespace

std::optional<fs::path> reservation_folder_from_env() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".local" / "share";
    } else {
        return std::nullopt;
    }
    return base / "Quenlo" / "wyvel-ports";
}

Result<std::uint16_t> free_local_port_in(const std::optional<fs::path>& folder) {
    for (std::uint32_t attempt = 0; attempt < range_size; ++attempt) {
        auto port = probe_port(probe_counter.fetch_add(1));
        Reservation reservation;
        if (folder && try_reserve(*folder, port, reservation) == Reserve::locked_elsewhere) continue;
        if (!try_bind_tcp("127.0.0.1", port)) {
            close_reservation(reservation);
            continue;
        }
        if (reservation.fd >= 0) keep(std::move(reservation));
        return port;
    }
    return fail(Error(fmt::format("No free port between {} and {}. Stop the apps listening on those ports and try again.",
                                  free_range_first, free_range_last),
                      std::make_error_code(std::errc::address_in_use)));
}

Result<std::uint16_t> free_local_port() {
    static const std::optional<fs::path> folder = reservation_folder_from_env();
    return free_local_port_in(folder);
}

std::uint16_t next_probe_port() { return probe_port(probe_counter.load()); }

void release_port_reservations() {
    std::lock_guard lock(held_lock);
    for (auto& r : held) close_reservation(r);
    held.clear();
}

} // namespace wyvel::ports
