/*
 * Keeps one small file per running child, named by its pid and holding the boot id and the child's
 * start time, and uses these to end what an earlier daemon left running. Recording and forgetting
 * write and remove single files. The cleanup reads and deletes all of them, matches them with the
 * processes in /proc and signals the matches through pidfds. A child recorded while the cleanup
 * runs could lose its record or be ended itself, so the cleanup belongs before the first start.
 */
#include "core/supervisor/child_records.hpp"

#include "core/base/log.hpp"
#include "core/platform/process_stat.hpp"
#include "core/platform/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wyvel::supervisor {
namespace {

namespace fs = std::filesystem;
using platform::Pid;
using platform::process_stat;

// Linux makes a new id at each boot, so a record with another id speaks of processes that are
// gone, whose pids may since belong to others. It can't change during a run and is read once.
const std::string& boot_id() {
    static const std::string id = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string text;
        std::getline(in, text);
        return text;
    }();
    return id;
}

struct Record {
    std::string boot;
    std::uint64_t start = 0;
};

std::optional<Record> read_record(const fs::path& file) {
    std::ifstream in(file);
    Record record;
    // A record written without a boot id, such as " 123", reads as boot "123" with no start time
    // and is refused here.
    if (!(in >> record.boot >> record.start) || record.boot.empty()) return std::nullopt;
    return record;
}

// Entries such as "self" aren't processes, so the whole name has to be a number: "12a" parses as
// 12 but stops before its end and is left out.
std::vector<Pid> all_pids() {
    std::vector<Pid> out;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            Pid pid = 0;
            auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
            if (ec == std::errc{} && end == name.data() + name.size() && pid != 0) out.push_back(pid);
        }
        ::closedir(dir);
    }
    return out;
}

// A process of the recorded child's group or session (a terminal's shell leads one, its jobs have
// groups of their own in it): the child itself, or one that joined after it started. Group and
// session ids stay taken while any member lives, so no stranger can be among them.
bool belongs(const platform::ProcessStat& stat, Pid recorded, const Record& record) {
    return (stat.group == recorded || stat.session == recorded) && stat.start_ticks >= record.start;
}

// The fd is a pidfd, which goes on naming the process it was opened for even if the pid is later
// given to another. Signals therefore go through it and not through the number.
struct Pinned {
    Pid pid = 0;
    std::uint64_t start = 0;
    platform::UniqueFd fd;
};

std::size_t end_leftovers_blocking(const fs::path& folder, std::chrono::milliseconds grace) {
    std::error_code ec;
    std::map<Pid, Record> records;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const auto name = entry.path().filename().string();
        Pid pid = 0;
        auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        auto record = read_record(entry.path());
        if (parsed == std::errc{} && end == name.data() + name.size() && record && record->boot == boot_id())
            records.emplace(pid, *record);
        // Removed whether usable or not, since a record of another boot or a damaged one won't
        // become useful later.
        fs::remove(entry.path(), ec);
    }
    if (records.empty()) return 0;

    const Pid self = static_cast<Pid>(::getpid());
    std::vector<Pinned> pinned;
    auto pin = [&](Pid pid, std::uint64_t start) {
        if (pid == self) return;
        // A process can be reached by its group and again as a descendant; pinning it once keeps
        // the returned count right.
        for (const auto& p : pinned) {
            if (p.pid == pid) return;
        }
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        if (fd >= 0) pinned.push_back({pid, start, platform::UniqueFd(fd)});
    };
    for (Pid pid : all_pids()) {
        auto stat = process_stat(pid);
        if (!stat) continue;
        auto record = records.find(stat->group);
        if (record == records.end()) record = records.find(stat->session);
        if (record == records.end() || !belongs(*stat, record->first, record->second)) continue;
        pin(pid, stat->start_ticks);
        // Descendants may have moved to a group and session of their own, where the test above
        // can't find them.
        for (Pid child : platform::process_descendants(pid)) {
            if (auto child_stat = process_stat(child)) pin(child, child_stat->start_ticks);
        }
    }
    // Pinned now, so asked once more: an id that was recycled meanwhile is let go.
    std::erase_if(pinned, [&](const Pinned& p) {
        // The start time was read before the pidfd was opened. Only if the pid still shows the
        // same one does the fd surely name the process that was matched.
        auto stat = process_stat(p.pid);
        return !stat || stat->start_ticks != p.start;
    });
    for (const auto& p : pinned) {
        log::info("wyveld", "ending a process an earlier run left behind",
                  {{"pid", p.pid}, {"command", platform::process_command_line(p.pid).value_or("")}});
        ::syscall(SYS_pidfd_send_signal, p.fd.get(), SIGTERM, nullptr, 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    auto all_gone = [&] {
        for (const auto& p : pinned) {
            // A pidfd becomes readable when its process ends, also for a process that isn't a
            // child of this one and so can't be waited for.
            pollfd poll_fd{p.fd.get(), POLLIN, 0};
            if (::poll(&poll_fd, 1, 0) <= 0) return false;
        }
        return true;
    };
    while (!all_gone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // For a process that has already ended the call just fails, so all of them can be signalled
    // without another look.
    for (const auto& p : pinned) ::syscall(SYS_pidfd_send_signal, p.fd.get(), SIGKILL, nullptr, 0);
    return pinned.size();
}

} // namespace

void record_child(const fs::path& folder, Pid pid) {
    auto stat = process_stat(pid);
    if (!stat) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    const auto text = boot_id() + " " + std::to_string(stat->start_ticks) + "\n";
    const auto path = (folder / std::to_string(pid)).string();
    // O_TRUNC replaces a record left under the same pid, and O_NOFOLLOW refuses to write through a
    // symbolic link.
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return;
    // A partial record is worse than none: a start of 48210 cut to 48 would let processes older
    // than the child pass as its own.
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::unlink(path.c_str());
}

void forget_child(const fs::path& folder, Pid pid) {
    std::error_code ec;
    fs::remove(folder / std::to_string(pid), ec);
}

// The scan and the wait for grace both block, so they run through run_blocking. If that fails, the
// answer is 0.
asio::awaitable<std::size_t> end_recorded_leftovers(fs::path folder, std::chrono::milliseconds grace) {
    auto work = [folder, grace] { return end_leftovers_blocking(folder, grace); };
    auto ended = co_await run_blocking(std::move(work));
    co_return ended ? *ended : 0;
}

} // namespace wyvel::supervisor
