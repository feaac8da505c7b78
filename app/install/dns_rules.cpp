#include "app/install/dns_rules.hpp"

#include "core/platform/child_process.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wyvel::app {
namespace fs = std::filesystem;

Failure write_system_file(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return "Couldn't create " + path.parent_path().string() + ": " + ec.message();
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".quenlo-tmp");
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return "Couldn't write " + path.string() + ": " + std::strerror(errno);
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fchmod(fd, 0644) == 0 &&
              ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return "Couldn't write " + path.string() + ": " + std::strerror(err);
    }
    return std::nullopt;
}

bool written_by_setup(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char head[16] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    std::string_view first(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    first = first.substr(0, first.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    return first == "# Quenlo";
}

std::vector<std::string_view> rule_files(ResolverKind kind) {
    switch (kind) {
    case ResolverKind::resolved: return {resolved_drop_in_file};
    case ResolverKind::dnsmasq: return {dnsmasq_drop_in_file};
    // The rule before the switch, so a dnsmasq that NetworkManager starts finds it.
    case ResolverKind::networkmanager: return {dnsmasq_drop_in_file, networkmanager_drop_in_file};
    case ResolverKind::networkmanager_without_dnsmasq:
    case ResolverKind::none: return {};
    }
    return {};
}

Failure write_dns_rule(const fs::path& root, ResolverKind kind, std::string_view tld, std::uint16_t dns_port) {
    for (std::string_view file : rule_files(kind)) {
        const std::string text = file == resolved_drop_in_file  ? resolved_drop_in(tld, dns_port)
                                 : file == dnsmasq_drop_in_file ? dnsmasq_drop_in(tld, dns_port)
                                                                : networkmanager_drop_in(tld);
        if (auto failed = write_system_file(root / file, text)) return failed;
    }
    return std::nullopt;
}

namespace {

struct LimitedRun {
    std::optional<int> code;  // none when it was ended by a signal
    bool timed_out = false;
    std::string output;       // the first 4 KiB of its output and error output
};

// Runs a fixed program with a clean environment, ended with its process group after `limit`.
std::expected<LimitedRun, std::string> run_limited(const fs::path& program, std::vector<std::string> args,
                                                   std::chrono::milliseconds limit) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(std::string(std::strerror(errno)));
    platform::UniqueFd read_end(pipe[0]), write_end(pipe[1]);
    platform::SpawnRequest request;
    request.program = program.string();
    request.args = std::move(args);
    request.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"LC_ALL", "C"}};
    request.clear_env = true;
    request.new_session = true;
    request.out_to = request.err_to = write_end.get();
    auto child = platform::spawn_child(request);
    write_end.reset();
    if (!child) return std::unexpected(child.error().message());

    LimitedRun run;
    // Never blocks: a process it left behind may hold the pipe open.
    auto read_some = [&] {
        char buffer[1024];
        ssize_t n = 0;
        while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0)
            if (run.output.size() < 4096) run.output.append(buffer, static_cast<std::size_t>(n));
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto reaped = platform::try_reap(child->pidfd.get());
        if (reaped && *reaped) {
            if ((*reaped)->code) run.code = static_cast<int>(*(*reaped)->code);
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fds[2] = {{child->pidfd.get(), POLLIN, 0}, {read_end.get(), POLLIN, 0}};
        if (!reaped || left.count() <= 0 || (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)) {
            run.timed_out = true;
            platform::kill_process_tree(child->pid);
            pollfd ended{child->pidfd.get(), POLLIN, 0};
            (void)::poll(&ended, 1, 5000);
            (void)platform::try_reap(child->pidfd.get());
            break;
        }
        read_some();
    }
    read_some();
    return run;
}

std::string seconds_text(std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
    return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

// Why NetworkManager didn't read its settings again; none once it did.
Failure reload_networkmanager(const fs::path& root, std::chrono::milliseconds limit) {
    const fs::path nmcli = root / "usr/bin/nmcli";
    if (::access(nmcli.c_str(), X_OK) != 0) return std::string("nmcli isn't installed");
    auto ran = run_limited(nmcli, {"general", "reload"}, limit);
    if (!ran) return fmt::format("nmcli didn't start: {}", ran.error());
    if (ran->timed_out) return "it didn't answer within " + seconds_text(limit);
    if (ran->code == 0) return std::nullopt;
    const std::string how = ran->code ? fmt::format("nmcli ended with exit code {}", *ran->code) : std::string("nmcli was ended");
    const std::string said = last_line(ran->output, "");
    return said.empty() ? how : "nmcli: " + said;
}

} // namespace

Failure reload_resolver(const fs::path& root, ResolverKind kind, std::chrono::milliseconds limit) {
    switch (kind) {
    case ResolverKind::dnsmasq:
    case ResolverKind::networkmanager:
        if (auto why = reload_networkmanager(root, limit))
            return fmt::format("NetworkManager has Quenlo's rule but didn't read its settings again ({}). Restart it "
                               "(`sudo systemctl restart NetworkManager`), then run setup again.",
                               *why);
        return std::nullopt;
    case ResolverKind::resolved: {
        // systemd-resolved has no settings below another root, and no reload without systemd.
        std::error_code ec;
        if (root != "/" || !fs::exists("/run/systemd/system", ec)) return std::nullopt;
        for (const char* systemctl : {"/usr/bin/systemctl", "/bin/systemctl"}) {
            if (::access(systemctl, X_OK) != 0) continue;
            auto ran = run_limited(systemctl, {"try-reload-or-restart", "systemd-resolved"}, limit);
            if (ran && ran->timed_out)
                return fmt::format("systemd-resolved didn't read its settings again within {}. Restart it (`sudo "
                                   "systemctl restart systemd-resolved`), then run setup again.",
                                   seconds_text(limit));
            return std::nullopt;
        }
        return std::nullopt;
    }
    case ResolverKind::networkmanager_without_dnsmasq:
    case ResolverKind::none: return std::nullopt;
    }
    return std::nullopt;
}

Failure remove_dns_rule(const fs::path& root, std::chrono::milliseconds limit) {
    auto remove = [&](std::string_view file) {
        const fs::path path = root / file;
        return written_by_setup(path) && ::unlink(path.c_str()) == 0;
    };
    const bool resolved = remove(resolved_drop_in_file);
    if (resolved) ::rmdir((root / resolved_drop_in_file).parent_path().c_str());  // only when nothing else is in it
    const bool rule = remove(dnsmasq_drop_in_file);
    const bool networkmanager = remove(networkmanager_drop_in_file);

    // A NetworkManager that doesn't run reads its settings when it starts.
    std::error_code ec;
    if ((rule || networkmanager) && fs::is_directory(root / "run/NetworkManager", ec)) {
        if (auto why = reload_networkmanager(root, limit))
            return fmt::format("Quenlo's rule for NetworkManager is removed, but NetworkManager didn't read its settings "
                               "again ({}) and keeps the rule until it does. Restart it (`sudo systemctl restart "
                               "NetworkManager`).",
                               *why);
    }
    if (resolved) return reload_resolver(root, ResolverKind::resolved, limit);
    return std::nullopt;
}

} // namespace wyvel::app
