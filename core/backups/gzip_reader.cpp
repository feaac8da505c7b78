/*
 * Turns gzip data from a descriptor into plain bytes, a piece per read(). When zlib has used up
 * its input, read() has fill() fetch more, and it returns as soon as there is some output. The
 * stream and flags last between calls, so a member may span many of them.
 */
#include "core/backups/gzip_reader.hpp"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace wyvel::backups {

GzipFileReader::GzipFileReader(int fd) : fd_(fd) {
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    // Adding 16 makes zlib accept only the gzip format.
    ready_ = ::inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
}

GzipFileReader::~GzipFileReader() {
    if (ready_) ::inflateEnd(&stream_);
}

std::expected<std::size_t, std::string> GzipFileReader::read(char* out, std::size_t size) {
    if (!ready_) return std::unexpected(std::string("couldn't start decompressing"));
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = static_cast<uInt>(size);
    // Inflating a header yields no output, so the loop goes on: returning 0 would mean the end.
    while (stream_.avail_out == size && !done_) {
        if (stream_.avail_in == 0) {
            auto got = fill();
            if (!got) return std::unexpected(std::move(got.error()));
            if (*got == 0) {
                // The file may end only right after a whole member, and an empty file is an error
                // too.
                if (!member_ended_ || !read_any_) return std::unexpected(std::string("unexpected end of file"));
                done_ = true;
                break;
            }
        }
        const int rc = ::inflate(&stream_, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            member_ended_ = true;
            // Keeps the unread input, where the next member may already begin.
            if (::inflateReset(&stream_) != Z_OK) return std::unexpected(std::string("couldn't go on decompressing"));
            continue;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return std::unexpected(std::string(stream_.msg ? stream_.msg : "the data isn't gzip"));
        member_ended_ = false;
    }
    return size - stream_.avail_out;
}

std::expected<std::size_t, std::string> GzipFileReader::fill() {
    while (true) {
        const auto n = ::read(fd_, input_, sizeof input_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::generic_category().message(errno));
        stream_.next_in = reinterpret_cast<Bytef*>(input_);
        stream_.avail_in = static_cast<uInt>(n);
        if (n > 0) read_any_ = true;
        return static_cast<std::size_t>(n);
    }
}

} // namespace wyvel::backups
