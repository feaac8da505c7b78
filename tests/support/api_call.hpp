#pragma once
// Requests to a test daemon's API socket, sent with curl as a user would.

#include <filesystem>
#include <string>
#include <vector>

namespace wyvel::e2e {

// The daemon's API socket under its data directory.
std::filesystem::path api_socket(const std::filesystem::path& home);

// What one curl run printed; `exit` is -1 when it didn't end in time.
struct CurlRun {
    int exit = -1;
    std::string out, err;
};

// curl on the socket with `args` after its usual options. `prefix` runs curl through another
// program (setpriv, to be the daemon's user: the socket answers only its own user).
CurlRun curl_socket(const std::filesystem::path& socket, const std::vector<std::string>& args,
                    std::vector<std::string> prefix = {});

struct Answer {
    int status = 0; // HTTP status; 0 when curl failed
    std::string body;
};

// A body, when given, is sent as JSON.
Answer api_call(const std::filesystem::path& home, const std::string& method, const std::string& path,
                const std::string& body = "", std::vector<std::string> prefix = {});

} // namespace wyvel::e2e
