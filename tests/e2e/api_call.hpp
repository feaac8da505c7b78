#pragma once
// One request to a test daemon's API socket, sent with curl as a user would.

#include <filesystem>
#include <string>
#include <vector>

namespace wyvel::e2e {

// The daemon's API socket under its data directory.
std::filesystem::path api_socket(const std::filesystem::path& home);

struct Answer {
    int status = 0; // HTTP status; 0 when curl failed
    std::string body;
};

// A body, when given, is sent as JSON. `prefix` runs curl through another program (setpriv, to be
// the daemon's user: the socket answers only its own user).
Answer api_call(const std::filesystem::path& home, const std::string& method, const std::string& path,
                const std::string& body = "", std::vector<std::string> prefix = {});

} // namespace wyvel::e2e
