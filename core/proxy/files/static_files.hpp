#pragma once
// One file of a site sent unchanged: small ones from memory once read, others streamed from the
// open file.

#include "core/proxy/exchange.hpp"
#include "core/proxy/files/file_cache.hpp"

#include <filesystem>

namespace wyvel::proxy {

// The cache's entry for `file` inside `root` when it still matches the file on disk.
std::shared_ptr<const CachedFile> cached_site_file(const FileCache& cache, const std::filesystem::path& root,
                                                   const std::string& file);

// 200 with Content-Length, "no-cache" and the type of the file's extension; HEAD gets no body.
// A file that can't be opened gets a bare 404. Ranges and validators are not served. `file` was
// found inside `root`; a small file is kept in `cache` for the next request.
asio::awaitable<Status> serve_static_file(FileCache& cache, std::filesystem::path root, std::filesystem::path file,
                                          http::verb method, AnswerSink& sink);
asio::awaitable<Status> send_cached_file(std::shared_ptr<const CachedFile> file, http::verb method, AnswerSink& sink);

} // namespace wyvel::proxy
