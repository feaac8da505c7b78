#pragma once
// Reading small files of a user's folder without ever going through a link there. Blocks.

#include "core/base/result.hpp"
#include "core/platform/unique_fd.hpp"

#include <cstddef>
#include <expected>
#include <system_error>
#include <utility>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wyvel::project {

enum class OpenFailure { link, absent, other };

struct OpenError {
    OpenFailure failure = OpenFailure::other;
    std::error_code code;
};

// Opens the path for reading without following a final link and without waiting on a FIFO.
std::expected<platform::UniqueFd, OpenError> open_plain_file(const std::filesystem::path& path);

// The refusals of check_plain_file, told apart from other I/O errors.
struct RefusedFile {
    std::string reason;  // "it's a link", "it isn't a regular file", "it's larger than 1024 KB"
};
struct PlainFileAbsent {};

// The file's bytes, absent, a refusal, or another I/O error.
using PlainFileRead = std::variant<std::string, PlainFileAbsent, RefusedFile, Error>;
PlainFileRead check_plain_file(const std::filesystem::path& path, std::size_t limit);

// Up to `most` bytes from the descriptor's current place.
Result<std::string> read_bounded(int fd, std::size_t most);

// The new text of a rewritten file from its old text (none when the file is missing); none
// leaves the file as it is.
using PlainFileChange = std::function<std::optional<std::string>(std::optional<std::string_view>)>;

// Why a rewrite left the file as it was.
struct RewriteError {
    enum class Kind {
        unreadable,  // it couldn't be read whole: `code` says why (a folder there is EISDIR)
        too_large,
        leads_out,   // a link to somewhere outside the folder
        unwritable,  // the folder is gone, the write failed, or the file changed meanwhile
    };
    Kind kind = Kind::unreadable;
    std::error_code code;
};

// Rewrites the file `name` of a user's folder: reads it whole, and puts what `change` makes of it
// in place through a temporary file beside it and a rename, keeping the old file's mode and owner
// (a new file is 0600). A link is followed only to a file inside `folder`, which is rewritten
// and the link kept. A file larger than `limit`, anything but a regular file and one that
// changes meanwhile are left as they are. Whether it wrote. Blocks.
std::expected<bool, RewriteError> rewrite_plain_file(const std::filesystem::path& folder, const std::filesystem::path& name,
                                                     std::size_t limit, const PlainFileChange& change);

} // namespace wyvel::project
