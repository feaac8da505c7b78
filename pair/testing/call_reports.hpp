#pragma once
// Waiting for a helper's report in the tests that run whole calls.

#include "tests/fakes/pair_daemon/fake_pair_daemon.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace wyvel::pair_helper {

inline bool has_report(const fakes::FakePairDaemon& daemon, const std::string& side, const nlohmann::json& wanted,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return daemon.wait_for_report(side, [&](const std::string& text) { return nlohmann::json::parse(text, nullptr, false) == wanted; },
                                  limit);
}

} // namespace wyvel::pair_helper
