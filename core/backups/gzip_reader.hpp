#pragma once
// A gzip stream (members one after another, as gzip itself writes and reads them) read from a
// descriptor's current place; data that isn't gzip is a read error, never read as plain text.

#include <zlib.h>

#include <cstddef>
#include <expected>
#include <string>

namespace wyvel::backups {

class GzipFileReader {
public:
    // The descriptor stays the caller's.
    explicit GzipFileReader(int fd);
    GzipFileReader(const GzipFileReader&) = delete;
    GzipFileReader& operator=(const GzipFileReader&) = delete;
    ~GzipFileReader();

    // Up to `size` decompressed bytes; 0 at the end of the last whole member.
    std::expected<std::size_t, std::string> read(char* out, std::size_t size);

private:
    std::expected<std::size_t, std::string> fill();

    int fd_;
    z_stream stream_{};
    bool ready_ = false;
    bool done_ = false;
    bool read_any_ = false;
    bool member_ended_ = false;
    char input_[32 * 1024];
};

} // namespace wyvel::backups
