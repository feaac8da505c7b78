#pragma once
// Reading small files of a user's folder without ever going through a link there. Blocks.

#include "core/base/error.hpp"

#include <cstddef>
#include <expected>
#include <system_error>
#include <utility>
#include <filesystem>
#include <string>
#include <variant>

namespace wyvel::project {

// A file descriptor closed when it goes.
class PlainFile {
public:
    PlainFile() = default;
    explicit PlainFile(int fd) : fd_(fd) {}
    PlainFile(PlainFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PlainFile& operator=(PlainFile&& other) noexcept;
    ~PlainFile();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

enum class OpenFailure { link, absent, other };

struct OpenError {
    OpenFailure failure = OpenFailure::other;
    std::error_code code;
};

// Opens the path for reading without following a final link and without waiting on a FIFO.
std::expected<PlainFile, OpenError> open_plain_file(const std::filesystem::path& path);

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

} // namespace wyvel::project
