/*
 * Reads the state of other processes from /proc and ends leftover process trees. The probes read
 * their file afresh on each call, so an answer can be out of date once it is returned.
 * program_after_prefix() and command_line_matches() judge text alone, and
 * process_matches_command() feeds them a live command line. stop_leftover_by_pid() pins the root,
 * gathers its descendants, sends SIGTERM, polls process_exists() and turns to SIGKILL if the root
 * is still there.
 */
#include "core/platform/processes.hpp"

#include "core/platform/process_stat.hpp"

#include <sys/resource.h>

#include <boost/asio/steady_timer.hpp>

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace wyvel::platform {
namespace {

std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Files in /proc don't report a useful size, so a fixed 64 KiB is offered and then cut to what
    // arrived. Anything longer is truncated.
    std::string data(64 * 1024, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

std::optional<Pid> parent_of(Pid pid) {
    auto stat = process_stat(pid);
    if (!stat) return std::nullopt;
    return stat->parent;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds A to Z only, so the result doesn't depend on the locale.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Whether `text` names something inside `folder`. The separator counts: /tmp/q2/x is not under
// /tmp/q, or a daemon would end a neighbouring daemon's processes.
bool starts_inside(std::string_view text, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (!text.starts_with(folder)) return false;
    // The root folder ends in its own separator, so the test below, which looks for a slash after
    // the folder, would fail for "/usr".
    if (folder == "/") return true;
    // The folder itself is not inside itself: "/tmp/q" in "/tmp/q" is false, "/tmp/q/x" is true.
    return text.size() > folder.size() && text[folder.size()] == '/';
}

int pidfd_open(Pid pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

void signal_via_pidfd(int pidfd, int sig) {
    if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
}

// Suspends the coroutine between looks instead of blocking the thread; 10 checks wait for about
// one second at most.
asio::awaitable<bool> wait_gone(Pid pid, int checks) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    for (int i = 0; i < checks; ++i) {
        if (!process_exists(pid)) co_return true;
        timer.expires_after(std::chrono::milliseconds(100));
        co_await timer.async_wait(asio::use_awaitable);
    }
    // One more look after the last pause, or a process that ended during it would count as still
    // running.
    co_return !process_exists(pid);
}

} // namespace

std::optional<ProcessStat> process_stat(Pid pid) {
    auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    // The fields after the parenthesised command name, which may hold spaces and parentheses.
    auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text->substr(close + 1));
    std::string field;
    ProcessStat stat;
    long long parent = -1;
    long long group = -1;
    long long session = -1;
    // Fields count from 1 with the pid and the name as 1 and 2, so the first one read here is 3,
    // the state. Only reaching field 22, the start time, gives a result; a shorter line gives
    // nothing.
    for (int index = 3; rest >> field && index <= 22; ++index) {
        if (index == 4) parent = std::atoll(field.c_str());
        if (index == 5) group = std::atoll(field.c_str());
        if (index == 6) session = std::atoll(field.c_str());
        if (index == 22) {
            stat.start_ticks = std::strtoull(field.c_str(), nullptr, 10);
            // Pid is unsigned, so a negative or unread value must be turned away before the casts.
            if (parent < 0 || group < 0 || session < 0) return std::nullopt;
            stat.parent = static_cast<Pid>(parent);
            stat.group = static_cast<Pid>(group);
            stat.session = static_cast<Pid>(session);
            return stat;
        }
    }
    return std::nullopt;
}

std::optional<std::string> process_command_line(Pid pid) {
    auto raw = read_small_file("/proc/" + std::to_string(pid) + "/cmdline");
    // A zombie's command line reads as empty, which is reported as nothing rather than as an empty
    // string.
    if (!raw || raw->empty()) return std::nullopt;
    while (!raw->empty() && raw->back() == '\0') raw->pop_back();
    // Arguments are separated by NULs. Once these are spaces, a space within an argument looks the
    // same as one between two.
    for (char& c : *raw) {
        if (c == '\0') c = ' ';
    }
    return raw;
}

bool process_exists(Pid pid) {
    auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return false;
    // The state follows the parenthesised command name, which may hold spaces and parentheses.
    const auto close = text->rfind(')');
    // The state letter stands two places after the parenthesis, past a space; text that ends
    // earlier counts as no process.
    if (close == std::string::npos || close + 2 >= text->size()) return false;
    const char state = (*text)[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

std::optional<std::string> program_after_prefix(std::string_view line, std::string_view expected) {
    if (expected.empty()) return std::nullopt;
    constexpr std::string_view fpm = "php-fpm: master process (";
    if (line.size() > 24 && line.starts_with(fpm)) {
        // The process manager's title holds its configuration path instead of its program path, so
        // that path decides: "(/tmp/q/php/8.2/fpm.conf)" belongs to /tmp/q.
        if (starts_inside(line.substr(fpm.size()), expected)) return "php-fpm";
        return std::nullopt;
    }
    if (!starts_inside(line, expected)) return std::nullopt;
    while (expected.size() > 1 && expected.back() == '/') expected.remove_suffix(1);
    // Skips the folder and its separator. For "/tmp/q/services/mariadb/bin/mariadbd --port=3306"
    // in "/tmp/q/", the folder is trimmed to 6 characters, 7 are skipped, and the name comes out
    // as "mariadbd".
    auto rest = line.substr(expected.size() + (expected == "/" ? 0 : 1));
    auto word = rest.substr(0, rest.find(' '));
    auto slash = word.find_last_of("/\\");
    auto name = slash == std::string_view::npos ? word : word.substr(slash + 1);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

bool command_line_matches(std::string_view line, std::string_view expected) {
    if (program_after_prefix(line, expected)) return true;
    // Cuts off the options: "/usr/local/bin/wyveld --foreground" becomes "/usr/local/bin/wyveld".
    // The lengths tested below are those of "/wyveld" (7), "wyveld.exe" (10) and the latter with a
    // backslash (11).
    auto program = line.substr(0, line.find(" --"));
    if (program.size() < 7) return false;
    if (ends_with(program, "/wyveld")) return true;
    if (program.size() >= 11) return ends_with(program, "\\wyveld.exe");
    if (program.size() == 10) return iequals_ascii(program, "wyveld.exe");
    return false;
}

bool process_matches_command(Pid pid, std::string_view expected) {
    // Asked first, because the caller may itself be a daemon that the command line test would
    // accept.
    if (pid == static_cast<Pid>(::getpid())) return false;
    auto line = process_command_line(pid);
    return line && command_line_matches(*line, expected);
}

std::vector<Pid> process_descendants(Pid root) {
    // One pass over /proc records children by parent; the walk below then needs no further reads.
    // A process that ends during the pass is left out.
    std::map<Pid, std::vector<Pid>> children;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            unsigned long pid = std::strtoul(entry->d_name, &end, 10);
            // A name such as "self" stops the conversion before its end and is skipped.
            if (*end != '\0' || pid == 0) continue;
            if (auto parent = parent_of(static_cast<Pid>(pid))) children[*parent].push_back(static_cast<Pid>(pid));
        }
        ::closedir(dir);
    }
    std::vector<Pid> out;
    // A child is added to the result before its own children are looked up, so parents come before
    // their descendants.
    std::vector<Pid> todo{root};
    while (!todo.empty()) {
        Pid p = todo.back();
        todo.pop_back();
        for (Pid c : children[p]) {
            out.push_back(c);
            todo.push_back(c);
        }
    }
    return out;
}

asio::awaitable<void> stop_leftover_by_pid(Pid pid, std::function<bool()> still_ours) {
    // A pidfd keeps naming this one process even if the number is reused. It is a plain int here,
    // so each return after this point has to close it.
    int pidfd = pidfd_open(pid);
    if (pidfd < 0) co_return; // already gone
    // An empty function skips the question and the process is stopped without it.
    if (still_ours && !still_ours()) {
        ::close(pidfd);
        co_return;
    }
    // Gathered before the first signal: once the root has ended, its children get another parent
    // and can't be found through it.
    auto tree = process_descendants(pid);
    signal_via_pidfd(pidfd, SIGTERM);
    for (Pid child : tree) ::kill(static_cast<pid_t>(child), SIGTERM);
    if (!co_await wait_gone(pid, 10)) {
        signal_via_pidfd(pidfd, SIGKILL);
        for (Pid child : process_descendants(pid)) ::kill(static_cast<pid_t>(child), SIGKILL);
        co_await wait_gone(pid, 10);
    }
    ::close(pidfd);
}

std::uint64_t raise_open_files_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // If raising fails, `limit` keeps the old values and the answer is still the limit in
        // force.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // An unlimited soft limit is answered as 1048576, a number callers can calculate with.
    return limit.rlim_cur == RLIM_INFINITY ? std::uint64_t{1} << 20 : static_cast<std::uint64_t>(limit.rlim_cur);
}

} // namespace wyvel::platform
