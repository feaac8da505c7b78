#pragma once
// The nginx that benches measure beside: the start of its config, shared so every anchor runs alike.

#include <unistd.h>

#include <filesystem>
#include <string>

namespace wyvel::bench {

// Up to the open http block, for an nginx run from `dir` with its files there: no access log and
// keep-alive without a limit. The caller adds its servers and closes the block.
inline std::string nginx_conf_head(const std::filesystem::path& dir) {
    return std::string(::geteuid() == 0 ? "user root;\n" : "") + "worker_processes auto;\ndaemon off;\npid " +
           (dir / "nginx.pid").string() + ";\nerror_log " + (dir / "error.log").string() +
           " error;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n  keepalive_requests 100000000;\n" +
           "  client_body_temp_path " + dir.string() + ";\n";
}

} // namespace wyvel::bench
