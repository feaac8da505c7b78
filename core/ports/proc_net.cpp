#include "core/ports/proc_net.hpp"

#include "core/platform/processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <charconv>
#include <cstring>
#include <vector>

namespace wyvel::ports {
namespace {

// Socket tables grow with the number of sockets; this covers a few hundred thousand.
constexpr std::size_t table_limit = 64 * 1024 * 1024;

std::optional<std::string> read_limited(const std::string& path, std::size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    std::array<char, 64 * 1024> buffer;
    while (out.size() < limit) {
        ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), limit - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

template <class T>
bool parse_hex(std::string_view text, T& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc{} && end == text.data() + text.size();
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The kernel prints each 32-bit word of the address as the host-order integer of its network
// bytes, so copying the parsed integers back gives the address bytes.
std::optional<std::array<unsigned char, 16>> parse_address(std::string_view hex, bool v6) {
    std::size_t word_count = v6 ? 4 : 1;
    if (hex.size() != word_count * 8) return std::nullopt;
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < word_count; ++i) {
        std::uint32_t word = 0;
        if (!parse_hex(hex.substr(i * 8, 8), word)) return std::nullopt;
        std::memcpy(bytes.data() + i * 4, &word, 4);
    }
    return bytes;
}

// 0 loopback, 1 IPv4 any, 2 IPv6 any, -1 anything else.
int address_rank(const std::array<unsigned char, 16>& b, bool v6) {
    static constexpr unsigned char loopback[4] = {127, 0, 0, 1};
    if (!v6) {
        if (std::memcmp(b.data(), loopback, 4) == 0) return 0;
        if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return 1;
        return -1;
    }
    static constexpr unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b.data(), mapped_prefix, 12) == 0) {
        if (std::memcmp(b.data() + 12, loopback, 4) == 0) return 0;
        if (b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 0) return 1;
        return -1;
    }
    for (unsigned char c : b) {
        if (c != 0) return -1;
    }
    return 2;
}

constexpr unsigned tcp_listen = 0x0A;

} // namespace

std::optional<SocketMatch> holding_socket(std::string_view table, bool v6, std::uint16_t port, Protocol protocol) {
    std::optional<SocketMatch> best;
    std::size_t pos = table.find('\n'); // the header line
    while (pos != std::string_view::npos && pos < table.size()) {
        std::size_t end = table.find('\n', pos + 1);
        auto line = table.substr(pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1);
        pos = end;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        auto w = words(line);
        if (w.size() < 10) continue;
        auto colon = w[1].find(':');
        if (colon == std::string_view::npos) continue;
        std::uint16_t local_port = 0;
        unsigned state = 0;
        std::uint64_t inode = 0;
        if (!parse_hex(w[1].substr(colon + 1), local_port) || local_port != port) continue;
        if (!parse_hex(w[3], state)) continue;
        if (protocol == Protocol::tcp && state != tcp_listen) continue;
        auto [ptr, ec] = std::from_chars(w[9].data(), w[9].data() + w[9].size(), inode);
        if (ec != std::errc{} || ptr != w[9].data() + w[9].size() || inode == 0) continue;
        auto address = parse_address(w[1].substr(0, colon), v6);
        if (!address) continue;
        int rank = address_rank(*address, v6);
        if (rank < 0) continue;
        if (!best || rank < best->rank) best = SocketMatch{inode, rank};
        if (rank == 0) break;
    }
    return best;
}

std::optional<std::uint64_t> listening_socket_inode(std::uint16_t port, Protocol protocol) {
    const char* v4_name = protocol == Protocol::tcp ? "/proc/net/tcp" : "/proc/net/udp";
    const char* v6_name = protocol == Protocol::tcp ? "/proc/net/tcp6" : "/proc/net/udp6";
    std::optional<SocketMatch> best;
    if (auto table = read_limited(v4_name, table_limit)) best = holding_socket(*table, false, port, protocol);
    if (!best || best->rank > 0) {
        if (auto table = read_limited(v6_name, table_limit)) {
            auto v6 = holding_socket(*table, true, port, protocol);
            if (v6 && (!best || v6->rank < best->rank)) best = v6;
        }
    }
    if (!best) return std::nullopt;
    return best->inode;
}

bool process_holds_socket(std::uint32_t pid, std::uint64_t inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds) return false; // gone, or another user's
    bool held = false;
    char target[64];
    while (dirent* fd = ::readdir(fds)) {
        if (fd->d_name[0] == '.') continue;
        ssize_t n = ::readlinkat(::dirfd(fds), fd->d_name, target, sizeof target);
        if (n > 0 && static_cast<std::size_t>(n) == wanted.size() && wanted.compare(0, wanted.size(), target, n) == 0) {
            held = true;
            break;
        }
    }
    ::closedir(fds);
    return held;
}

std::optional<std::uint32_t> socket_owner(std::uint16_t port, Protocol protocol) {
    auto inode = listening_socket_inode(port, protocol);
    if (!inode) return std::nullopt;
    // Children inherit listening sockets; the lowest pid among the holders is normally the one
    // that opened it.
    DIR* proc = ::opendir("/proc");
    if (!proc) return std::nullopt;
    std::optional<std::uint32_t> owner;
    while (dirent* entry = ::readdir(proc)) {
        std::uint32_t pid = 0;
        std::string_view name = entry->d_name;
        auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc{} || ptr != name.data() + name.size() || pid == 0) continue;
        if (owner && pid >= *owner) continue;
        if (process_holds_socket(pid, *inode)) owner = pid;
    }
    ::closedir(proc);
    return owner;
}

PortHolding port_holding(std::uint16_t port, std::uint32_t root) {
    auto inode = listening_socket_inode(port, Protocol::tcp);
    if (!inode) return PortHolding::unseen;
    if (process_holds_socket(root, *inode)) return PortHolding::tree;
    auto tree = platform::process_descendants(root);
    for (auto pid : tree) {
        if (process_holds_socket(pid, *inode)) return PortHolding::tree;
    }
    auto owner = socket_owner(port, Protocol::tcp);
    return owner ? PortHolding::other : PortHolding::unseen;
}

std::string process_name(std::uint32_t pid) {
    auto comm = read_limited("/proc/" + std::to_string(pid) + "/comm", 256);
    if (!comm) return std::string(another_program);
    while (!comm->empty() && (comm->back() == '\n' || comm->back() == ' ')) comm->pop_back();
    if (comm->empty()) return std::string(another_program);
    return *comm;
}

} // namespace wyvel::ports
