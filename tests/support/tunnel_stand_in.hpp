#pragma once
// What the tunnel program's stand-in (cloudflared_stand_in.py) recorded of its starts.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <vector>

namespace wyvel::e2e {

// The starts recorded beside `program` (`<program>.calls`, one JSON object a line), once there are
// at least `at_least` of them or `limit` has passed. The daemon reports a named tunnel up as soon
// as the program runs, which can be before the stand-in has come as far as writing its line.
std::vector<nlohmann::json> tunnel_starts(const std::filesystem::path& program, std::size_t at_least = 1,
                                          std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace wyvel::e2e
