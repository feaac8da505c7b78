#include "daemon/discarded_sweep.hpp"

#include "core/base/log.hpp"
#include "core/platform/trash.hpp"

#include <sys/stat.h>

#include <vector>

namespace wyvel::daemon {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = "wyveld";

bool move_one(const fs::path& path, const fs::path& trash) {
    auto refused = platform::move_to_recycle_bin(path, trash);
    if (refused) log::warn(target, "couldn't move a leftover copy to the bin: " + *refused);
    return !refused;
}

std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

} // namespace

std::size_t sweep_leftover_copies(const fs::path& folder, std::chrono::nanoseconds min_age, const fs::path& trash) {
    struct stat own {};
    if (::lstat(folder.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
        log::warn(target, folder.string() + " is a link, not Quenlo's folder: leftover copies weren't swept");
        return 0;
    }
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return 0;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::size_t moved = 0;
    for (const auto& entry : entries_of(folder)) {
        struct stat info {};
        if (::lstat(entry.c_str(), &info) != 0) continue;
        const auto written = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
        if (written > now || now - written < min_age) continue;
        if (S_ISDIR(info.st_mode)) {
            for (const auto& inner : entries_of(entry)) moved += move_one(inner, trash) ? 1 : 0;
            fs::remove(entry, ec); // only an emptied folder goes
            continue;
        }
        moved += move_one(entry, trash) ? 1 : 0;
    }
    return moved;
}

asio::awaitable<void> sweep_discarded_copies(fs::path data_dir) {
    auto sweep = [data_dir] {
        return sweep_leftover_copies(data_dir / "discarded", leftover_age, platform::home_trash_folder());
    };
    auto moved = co_await run_blocking(std::move(sweep));
    if (moved && *moved > 0) log::info(target, "moved " + std::to_string(*moved) + " leftover discarded copies to the bin");
}

} // namespace wyvel::daemon
