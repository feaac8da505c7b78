#include "core/backups/database_copy.hpp"

#include "core/base/log.hpp"
#include "core/platform/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <ranges>
#include <system_error>
#include <vector>

namespace wyvel::backups {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view already_there = "something is already there, so Quenlo won't use it. Remove it, then try again.";

// Makes the missing parents one at a time from the outermost inwards, each private.
BackupResult<void> make_parents(const fs::path& scratch) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (auto parent = scratch.parent_path(); !parent.empty() && !fs::exists(parent, ec);
         parent = parent.parent_path()) {
        missing.push_back(parent);
        if (parent == parent.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(BackupError::io_error(*it, std::generic_category().message(errno)));
        platform::make_private(*it, true);
    }
    return {};
}

struct ScratchFolder {
    fs::path path;
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec) log::warn("wyveld", "couldn't remove a scratch folder", {{"folder", path.string()}, {"error", ec.message()}});
    }
};

} // namespace

BackupResult<void> copy_database(const ServiceTarget& target, std::string_view source, std::string_view new_name,
                                 const fs::path& scratch, const RunLimits& limits) {
    if (auto checked = check_db_name(target.engine, source); !checked) return checked;
    if (auto checked = check_db_name(target.engine, new_name); !checked) return checked;
    auto listed = list_service_databases(target, limits);
    if (!listed) return std::unexpected(std::move(listed.error()));
    auto from = match_database_name(target.engine, *listed, source);
    if (!from) return std::unexpected(std::move(from.error()));
    if (!*from) return std::unexpected(BackupError::of(BackupError::Kind::no_such_database, std::string(source)));
    auto taken = match_database_name(target.engine, *listed, new_name);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (*taken) return std::unexpected(BackupError::of(BackupError::Kind::already_exists, std::string(new_name)));

    if (auto made = make_parents(scratch); !made) return made;
    if (::mkdir(scratch.c_str(), 0700) != 0) {
        const int code = errno;
        return std::unexpected(BackupError::io_error(
            scratch, code == EEXIST ? std::string(already_there) : std::generic_category().message(code)));
    }
    const ScratchFolder cleanup{scratch};
    platform::make_private(scratch, true);

    auto dumped = dump_database(target, "copy", **from, scratch, Reason::manual, now_unix_ms(), limits);
    if (!dumped) return std::unexpected(std::move(dumped.error()));
    auto file = scratch;
    for (const auto part : std::views::split(std::string_view(dumped->id), '/'))
        file /= std::string_view(part.begin(), part.end());
    if (auto checked = check_restore(target, file, target.engine, new_name, true, limits); !checked) return checked;
    return restore_database(target, file, new_name, false, limits);
}

} // namespace wyvel::backups
