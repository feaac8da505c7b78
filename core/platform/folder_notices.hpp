#pragma once
// Change notices for folders (inotify), read without blocking: whoever keeps something derived
// from a folder's files drains the notices before trusting it, so a change made before the look
// is always seen, with no thread of its own.

#include "core/platform/unique_fd.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace wyvel::platform {

class FolderNotices {
public:
    FolderNotices();

    // Whether notices can be had at all (the system may refuse an instance).
    bool ok() const { return static_cast<bool>(fd_); }

    // Starts noticing changes to the folder's own entries (created, written, renamed, removed,
    // their modes) and to the folder itself; the id notices carry. The same folder reached by two
    // paths has one id. Nothing when it can't be watched. Without `every_write`, a file written to
    // counts once it is closed: a log held open and appended to says nothing.
    std::optional<int> watch(const std::filesystem::path& folder, bool every_write = true);
    void forget(int id);

    struct News {
        std::vector<int> ids;     // watches with a change since the last drain, once each
        std::vector<int> gone;    // watches the system ended (their folder was removed)
        bool overflowed = false;  // the system dropped notices: anything may have changed
    };
    News drain();
    // Whether a drain would find anything, without reading it: a look that takes no lock of the
    // caller's.
    bool pending() const;

private:
    UniqueFd fd_;
};

} // namespace wyvel::platform
