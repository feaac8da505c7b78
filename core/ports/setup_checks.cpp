#include "core/ports/setup_checks.hpp"

#include "core/ports/port_owner.hpp"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <fmt/format.h>

namespace wyvel::ports {
namespace {

constexpr std::size_t drop_in_limit = 64 * 1024;
constexpr auto rule_cache_for = std::chrono::seconds(10);

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

template <class F>
bool any_item(std::string_view list, F&& f) {
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && (list[i] == ' ' || list[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < list.size() && list[i] != ' ' && list[i] != '\t') ++i;
        if (i > start && f(list.substr(start, i - start))) return true;
    }
    return false;
}

// Calls `f` with each line that isn't blank, trimmed.
template <class F>
void each_line(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        auto line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (!line.empty()) f(line);
    }
}

} // namespace

bool resolved_rule_in(std::string_view text, std::string_view tld, std::uint16_t dns_port) {
    const std::string server = fmt::format("127.0.0.1:{}", dns_port);
    const std::string domain = fmt::format("~{}", tld);
    bool marker = false, servers_ok = false, domains_ok = false, in_resolve = false;
    each_line(text, [&](std::string_view line) {
        if (line.front() == '#' || line.front() == ';') {
            if (trim(line.substr(1)) == "Quenlo") marker = true;
            return;
        }
        if (line.front() == '[') {
            in_resolve = line == "[Resolve]";
            return;
        }
        auto eq = line.find('=');
        if (!in_resolve || eq == std::string_view::npos) return;
        auto key = trim(line.substr(0, eq));
        auto value = trim(line.substr(eq + 1));
        // As resolved reads them: lines add to the list, an empty assignment clears it.
        if (key == "DNS") {
            if (value.empty()) servers_ok = false;
            servers_ok = servers_ok || any_item(value, [&](std::string_view item) {
                return item == server || (dns_port == 53 && item == "127.0.0.1");
            });
        } else if (key == "Domains") {
            if (value.empty()) domains_ok = false;
            domains_ok = domains_ok || any_item(value, [&](std::string_view item) { return iequals_ascii(item, domain); });
        }
    });
    return marker && servers_ok && domains_ok;
}

bool dnsmasq_rule_in(std::string_view text, std::string_view tld, std::uint16_t dns_port) {
    const std::string server = dns_port == 53 ? "127.0.0.1" : fmt::format("127.0.0.1#{}", dns_port);
    bool marker = false, rule = false;
    each_line(text, [&](std::string_view line) {
        if (line.front() == '#') {
            marker = marker || trim(line.substr(1)) == "Quenlo";
            return;
        }
        // server=/{tld}/{server}, as dnsmasq reads it: the key and the address may carry spaces.
        auto eq = line.find('=');
        if (eq == std::string_view::npos || trim(line.substr(0, eq)) != "server") return;
        auto value = trim(line.substr(eq + 1));
        auto close = value.find('/', 1);
        if (value.size() < 2 || value.front() != '/' || close == std::string_view::npos) return;
        rule = rule || (iequals_ascii(value.substr(1, close - 1), tld) && trim(value.substr(close + 1)) == server);
    });
    return marker && rule;
}

namespace {

// At most 64 KiB of the file; none when it can't be opened.
std::optional<std::string> read_rule_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    std::array<char, 8192> buffer;
    while (text.size() < drop_in_limit) {
        ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), drop_in_limit - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace

bool dns_policy_query(std::string_view tld, std::uint16_t dns_port, const std::filesystem::path& path) {
    auto text = read_rule_file(path);
    return text && resolved_rule_in(*text, tld, dns_port);
}

api::DnsVia dns_rule_via(std::string_view tld, std::uint16_t dns_port, const std::filesystem::path& root) {
    auto below = [&](std::string_view path) { return root / std::filesystem::path(path).relative_path(); };
    if (dns_policy_query(tld, dns_port, below(resolved_drop_in_path))) return api::DnsVia::systemd_resolved;
    auto dnsmasq = read_rule_file(below(dnsmasq_rule_path));
    if (dnsmasq && dnsmasq_rule_in(*dnsmasq, tld, dns_port)) return api::DnsVia::network_manager;
    return api::DnsVia::none;
}

api::DnsVia RuleCache::check(std::string_view tld, std::uint16_t dns_port, Clock::time_point now,
                             const std::function<api::DnsVia()>& query) {
    {
        std::lock_guard lock(lock_);
        if (tld_ && *tld_ == tld && port_ == dns_port && now - at_ < rule_cache_for) return via_;
    }
    const api::DnsVia via = query();
    std::lock_guard lock(lock_);
    if (via != api::DnsVia::none) {
        tld_ = std::string(tld);
        port_ = dns_port;
        via_ = via;
        at_ = now;
    } else {
        tld_.reset();
    }
    return via;
}

api::DnsVia dns_rule_in_place(std::string_view tld, std::uint16_t dns_port) {
    static RuleCache cache;
    return cache.check(tld, dns_port, RuleCache::Clock::now(), [&] { return dns_rule_via(tld, dns_port); });
}

bool bind_capability_set(const std::filesystem::path& program) {
    return ::getxattr(program.c_str(), "security.capability", nullptr, 0) > 0;
}

std::vector<PortCheck> setup_port_checks(std::uint16_t dns_port, std::uint16_t http_port, std::uint16_t https_port) {
    struct Row {
        std::uint16_t port;
        Protocol protocol;
        const char* note;
    };
    const Row rows[] = {
        {http_port, Protocol::tcp, "Web traffic"},
        {https_port, Protocol::tcp, "HTTPS traffic"},
        {dns_port, Protocol::udp, "Quenlo's DNS server for .test"},
    };
    const auto self = static_cast<std::uint32_t>(::getpid());
    std::vector<PortCheck> out;
    for (const auto& row : rows) {
        PortCheck check;
        check.what = fmt::format("127.0.0.1:{}", row.port);
        check.note = row.note;
        if (auto owner = port_owner_pid(row.port, row.protocol)) {
            check.ours = owner->pid == self;
            if (!check.ours) check.holder = fmt::format("{} (pid {})", owner->name, owner->pid);
        }
        out.push_back(std::move(check));
    }
    return out;
}

} // namespace wyvel::ports
