#include "core/store/recovery.hpp"

#include "core/base/log.hpp"
#include "core/platform/files.hpp"
#include "core/store/connection_settings.hpp"

#include <fmt/format.h>

namespace wyvel::store {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view log_target = "wyvel::store";

StoreError io_error(const fs::path& path, const Error& e) {
    std::error_code code = e.code() ? e.code() : std::make_error_code(std::errc::io_error);
    return StoreError::io(path, code);
}

// Keeps the bodies and pictures the damaged file names beside it; the live folders stay as they
// are. Every failure here only skips that folder or file.
void link_files_aside(const fs::path& store_dir, const fs::path& moved) {
    for (std::string_view folder : {"blobs", "note-images"}) {
        std::error_code ec;
        fs::directory_iterator it(store_dir / folder, ec);
        if (ec || it == fs::directory_iterator()) continue;
        fs::path target = moved.string() + "-" + std::string(folder);
        fs::create_directories(target, ec);
        if (ec) continue;
        platform::make_private(target, true);
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path& source = it->path();
            std::error_code link_ec;
            fs::create_hard_link(source, target / source.filename(), link_ec);
            if (link_ec) fs::copy_file(source, target / source.filename(), link_ec);
        }
    }
}

void remove_with_side_files(const fs::path& db) {
    std::error_code ec;
    fs::remove(db, ec);
    for (const auto& side : side_file_paths(db)) fs::remove(side, ec);
}

} // namespace

StoreStatus save_daily_copy(Connection& conn, const fs::path& target) {
    fs::path temp = target;
    temp.replace_extension("tmp");
    std::error_code ec;
    fs::remove(temp, ec);
    if (auto r = conn.execute("VACUUM INTO ?1", temp.string()); !r) return store_fail(std::move(r.error()));
    platform::make_private(temp, false);
    if (auto s = platform::rename_retrying(temp, target); !s) return store_fail(io_error(target, s.error()));
    return {};
}

bool daily_copy_due(const StoreHandle& handle, std::chrono::system_clock::time_point now) {
    return daily_copy_due(handle.dir(), now);
}

bool daily_copy_due(const fs::path& store_dir, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    auto written = fs::last_write_time(store_dir / daily_copy_name, ec);
    if (ec) return true;
    auto at = std::chrono::file_clock::to_sys(written);
    if (at > now) return true;
    return now - at >= std::chrono::seconds(86'400);
}

StoreResult<Recovered> recover_damaged_store(const fs::path& db, const std::string& reason) {
    fs::path moved = platform::set_aside_path(db, "corrupt");
    if (auto s = platform::rename_retrying(db, moved); !s) return store_fail(io_error(db, s.error()));
    const auto sides = side_file_paths(db);
    const auto moved_sides = side_file_paths(moved);
    for (std::size_t i = 0; i < sides.size(); ++i) {
        std::error_code ec;
        if (!fs::exists(sides[i], ec)) continue;
        if (auto s = platform::rename_retrying(sides[i], moved_sides[i]); !s)
            return store_fail(io_error(sides[i], s.error()));
    }
    log::error(log_target, "Quenlo's database was damaged and moved aside",
               {{"moved", moved.string()}, {"why", reason}});
    link_files_aside(db.parent_path(), moved);

    const fs::path copy = db.parent_path() / daily_copy_name;
    std::error_code ec;
    if (fs::exists(copy, ec)) {
        StoreResult<Connection> restored = store_fail(StoreError::closed());
        fs::copy_file(copy, db, fs::copy_options::overwrite_existing, ec);
        if (ec) restored = store_fail(StoreError::io(db, ec));
        else restored = apply_pragmas(db);
        if (restored) {
            return Recovered{std::move(*restored),
                             fmt::format("Quenlo's database was damaged, so it was moved to {} and its daily copy "
                                         "restored. Webhook deliveries and tasks from after that copy are only in the "
                                         "moved file.",
                                         moved.string())};
        }
        log::error(log_target, "the daily copy couldn't be restored either", {{"error", restored.error().text()}});
        remove_with_side_files(db);
    }
    auto fresh = apply_pragmas(db);
    if (!fresh) return store_fail(std::move(fresh.error()));
    return Recovered{std::move(*fresh),
                     fmt::format("Quenlo's database was damaged, so it was moved to {} and a new one started. Webhook "
                                 "deliveries, tasks and terminal details from before are only in the moved file.",
                                 moved.string())};
}

} // namespace wyvel::store
