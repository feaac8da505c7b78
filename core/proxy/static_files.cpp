#include "core/proxy/static_files.hpp"

#include "core/platform/unique_fd.hpp"
#include "core/proxy/mime_table.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace wyvel::proxy {
namespace {

// Pieces read from the file per write; the whole file is never held.
constexpr std::size_t piece_size = 32 * 1024;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string content_type_for(std::string_view file_name) {
    std::string type(mime_type_for(file_name));
    if (type.starts_with("text/") || type == "application/javascript") type += "; charset=utf-8";
    return type;
}

} // namespace

std::string_view mime_type_for(std::string_view file_name) {
    constexpr std::string_view unknown = "application/octet-stream";
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return unknown;
    std::string ext(file_name.substr(dot + 1));
    for (char& c : ext) c = lower(c);
    const MimeRow* end = mime_rows + mime_row_count;
    const MimeRow* row = std::lower_bound(mime_rows, end, ext,
                                          [](const MimeRow& r, const std::string& e) { return r.extension < e; });
    if (row == end || row->extension != ext) return unknown;
    return row->type;
}

asio::awaitable<Status> serve_static_file(std::filesystem::path file, http::verb method, AnswerSink& sink) {
    // Opened here rather than on the blocking pool: an open and a stat of a file the lookup has
    // just found are metadata calls, and a hop to the pool would cost more than they do.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        AnswerHead missing;
        missing.status = 404;
        co_return co_await send_answer(sink, std::move(missing), {});
    }
    AnswerHead head;
    head.headers.set(http::field::content_length, std::to_string(st.st_size));
    head.headers.set(http::field::cache_control, "no-cache");
    head.headers.set(http::field::content_type, content_type_for(file.filename().string()));
    if (auto sent = co_await sink.head(std::move(head)); !sent) co_return sent;
    if (method == http::verb::head) co_return co_await sink.end();

    std::array<char, piece_size> piece;
    off_t at = 0;
    while (at < st.st_size) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(st.st_size - at, piece.size()));
        const ssize_t got = ::pread(fd.get(), piece.data(), want, at);
        if (got < 0 && errno == EINTR) continue;
        // A file that shrank or failed mid-way: the length promised can't be kept, so the
        // answer is left unfinished and the connection aborts it.
        if (got <= 0) co_return fail(system_error("reading " + file.string(), std::error_code(errno, std::generic_category())));
        at += got;
        if (auto written = co_await sink.write(std::string_view(piece.data(), static_cast<std::size_t>(got))); !written)
            co_return written;
    }
    co_return co_await sink.end();
}

} // namespace wyvel::proxy
