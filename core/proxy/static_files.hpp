#pragma once
// One file of a site sent unchanged, streamed from the open file.

#include "core/proxy/exchange.hpp"

#include <filesystem>

namespace wyvel::proxy {

// 200 with Content-Length, "no-cache" and the type of the file's extension; HEAD gets no body.
// A file that can't be opened gets a bare 404. Ranges and validators are not served.
asio::awaitable<Status> serve_static_file(std::filesystem::path file, http::verb method, AnswerSink& sink);

} // namespace wyvel::proxy
