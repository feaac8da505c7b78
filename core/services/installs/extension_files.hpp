#pragma once
// Puts an extension's files from an unpacked build into an installed PostgreSQL: its folders are
// found by PL/pgSQL's own files, links are refused both in the download and on the way into the
// install, and each file is written beside its destination and renamed over it, control files last,
// so PostgreSQL never sees a half-written file or a control file before its library.

#include "core/downloads/install_error.hpp"
#include "core/services/installs/extension_builds.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::services {

struct PostgresDirs {
    std::filesystem::path library;   // holds PL/pgSQL's library
    std::filesystem::path extension; // holds plpgsql.control
    std::filesystem::path share;     // the extension folder's parent
};

// A folder of each unpacked root, and where its files go.
struct ExtensionFolder {
    std::string source;
    std::filesystem::path destination;
};

using PlannedFile = std::pair<std::filesystem::path, std::filesystem::path>; // (source, destination)

// The folder that holds a regular file named one of `names`, searched depth-first from `root` down
// to three levels below it: each folder's files before its subfolders, the last subfolder pushed
// listed next. A folder that can't be listed ends the search. Blocking.
std::optional<std::filesystem::path> find_folder_holding(const std::filesystem::path& root,
                                                         std::initializer_list<std::string_view> names);

// Searches the install folder and three levels below it. Blocking.
downloads::InstallResult<PostgresDirs> postgres_extension_dirs(const std::filesystem::path& install_folder);

// Appends the files below `source` with their places below `destination`; a missing source adds
// nothing, a link in it refuses the download.
downloads::InstallResult<void> collect_extension_files(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination,
                                                       std::vector<PlannedFile>& plan);

// The first link from `destination` (itself included) down to the file's parent folder.
std::optional<std::filesystem::path> find_link_on_path(const std::filesystem::path& destination,
                                                       const std::filesystem::path& file);

// (control files, other files), each in plan order.
std::pair<std::vector<PlannedFile>, std::vector<PlannedFile>> control_files_last(const std::vector<PlannedFile>& plan);

// Writes a ".wyvel-XXXXXX" copy with the source's permissions beside the destination, then renames
// it over the destination. Blocking.
downloads::InstallResult<void> replace_file_atomically(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination);

// The whole copy, blocking: nothing is written before the plan stands and its link tests passed.
downloads::InstallResult<void> copy_extension_files_now(const UnpackedBuild& build,
                                                        const std::vector<ExtensionFolder>& folders);

// The same as one job on the blocking pool; the build's temporary folder goes when it ends.
boost::asio::awaitable<downloads::InstallResult<void>> copy_extension_files(UnpackedBuild build,
                                                                            std::vector<ExtensionFolder> folders);

} // namespace wyvel::services
