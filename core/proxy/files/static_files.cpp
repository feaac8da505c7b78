#include "core/proxy/files/static_files.hpp"

#include "core/base/error.hpp"
#include "core/platform/unique_fd.hpp"
#include "core/proxy/files/mime_table.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace wyvel::proxy {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string content_type_for(std::string_view file_name) {
    std::string type(mime_type_for(file_name));
    if (type.starts_with("text/") || type == "application/javascript") type += "; charset=utf-8";
    return type;
}

AnswerHead file_head(std::string_view length, std::string_view type) {
    AnswerHead head;
    head.headers.set(http::field::content_length, length);
    head.headers.set(http::field::cache_control, "no-cache");
    head.headers.set(http::field::content_type, type);
    return head;
}

// From this size on, a file the cache holds is sent from the open file all the same: on a plain
// connection the kernel sends it without a copy, which costs less than the open it takes.
constexpr std::size_t kernel_send_size = 64 * 1024;

// The cached file opened again, when it is still the file the cache read.
platform::UniqueFd open_same(const CachedFile& file) {
    platform::UniqueFd fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !same_file(file, st)) return {};
    return fd;
}

asio::awaitable<Status> send_entry(std::shared_ptr<const CachedFile> file, platform::UniqueFd fd, http::verb method,
                                   AnswerSink& sink) {
    auto head = file_head(file->content_length, file->content_type);
    if (auto sent = co_await sink.head(std::move(head)); !sent) co_return sent;
    if (method != http::verb::head && !file->bytes.empty()) {
        FileBody body{-1, file->bytes.size(), file->bytes, file->path, file};
        if (file->bytes.size() >= kernel_send_size) {
            if (!fd) fd = open_same(*file);
            body.fd = fd.get();
        }
        if (auto written = co_await sink.write_file(body); !written) co_return written;
    }
    co_return co_await sink.end();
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

std::shared_ptr<const CachedFile> cached_site_file(const FileCache& cache, const std::filesystem::path& root,
                                                   const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return cache.find(root.native(), file, st);
}

asio::awaitable<Status> send_cached_file(std::shared_ptr<const CachedFile> file, http::verb method, AnswerSink& sink) {
    co_return co_await send_entry(std::move(file), {}, method, sink);
}

asio::awaitable<Status> serve_static_file(FileCache& cache, std::filesystem::path root, std::filesystem::path file,
                                          http::verb method, AnswerSink& sink) {
    // Opened here rather than on the blocking pool: an open and a stat of a file the lookup has
    // just found are metadata calls, and a hop to the pool would cost more than they do.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        AnswerHead missing;
        missing.status = 404;
        co_return co_await send_answer(sink, std::move(missing), {});
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::string type = content_type_for(file.filename().string());
    if (method != http::verb::head && size <= cache.file_limit()) {
        auto entry = std::make_shared<CachedFile>();
        entry->bytes.resize(size);
        std::size_t at = 0;
        while (at < size) {
            const ssize_t got = ::pread(fd.get(), entry->bytes.data() + at, size - at, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) co_return fail(system_error("reading " + file.string(), std::error_code(errno, std::generic_category())));
            if (got == 0) break;
            at += static_cast<std::size_t>(got);
        }
        // A file that shrank while read is sent as read, and not kept.
        const bool whole = at == size;
        entry->bytes.resize(at);
        entry->device = st.st_dev;
        entry->inode = st.st_ino;
        entry->size = st.st_size;
        entry->modified = st.st_mtim;
        entry->changed = st.st_ctim;
        entry->content_type = type;
        entry->content_length = std::to_string(at);
        entry->path = file.native();
        if (whole) cache.keep(root.native(), file.native(), entry);
        // What was read is what goes out: a file that changed since is sent as read, from memory.
        if (!whole) fd.reset();
        co_return co_await send_entry(std::move(entry), std::move(fd), method, sink);
    }

    auto head = file_head(std::to_string(st.st_size), type);
    if (auto sent = co_await sink.head(std::move(head)); !sent) co_return sent;
    if (method != http::verb::head) {
        // A file that shrinks on the way fails here: the length promised can't be kept, so the
        // answer is left unfinished and the connection aborts it.
        const std::string name = file.string();
        FileBody body{fd.get(), static_cast<std::uint64_t>(st.st_size), {}, name, {}};
        if (auto written = co_await sink.write_file(body); !written) co_return written;
    }
    co_return co_await sink.end();
}

} // namespace wyvel::proxy
