#pragma once
// Unpacking a downloaded zip or compressed tar archive (gzip, or xz) into a folder, entry by entry. Entries
// that would land outside the folder (absolute names, "..", links leading out) refuse the archive;
// set-id bits and write access for others are dropped, the executable bits kept.

#include "core/downloads/install_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace wyvel::downloads {

struct UnpackLimits {
    std::uint64_t max_entries = 200'000;
    std::uint64_t max_total_bytes = std::uint64_t{8} * 1024 * 1024 * 1024;
};

// Stricter rules for an archive whose publisher ships more than the programs need.
struct UnpackChecks {
    bool skip_symbol_files = false;  // ".pdb" files in any letter case are not written
    bool refuse_links_on_the_way = false; // an existing link between dest and an entry refuses it
    std::string_view outside_text = {};   // replaces the entry-naming text of an escaping entry
};

// Whether the file is a debugging-symbol file: ".pdb" in any letter case.
bool is_symbol_file(const std::filesystem::path& path);

// Failures: Io at dest or the archive when they can't be made or opened; the archive's own
// failures are Unavailable "{archive}: {error}" (zip) or Io at dest (tar.gz).
InstallResult<void> unpack_zip_now(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                   const UnpackLimits& limits = {}, const UnpackChecks& checks = {});
InstallResult<void> unpack_tar_gz_now(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                      const UnpackLimits& limits = {});

// The same on the blocking pool.
boost::asio::awaitable<InstallResult<void>> unpack_zip(std::filesystem::path archive, std::filesystem::path dest);
boost::asio::awaitable<InstallResult<void>> unpack_tar_gz(std::filesystem::path archive, std::filesystem::path dest);

} // namespace wyvel::downloads
