#pragma once
// A language model the daemon can download and run: a tiny generated model offered by a stand-in
// publisher in a signed builds list, for tests that need a chosen model.

#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_daemon.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace wyvel::e2e {

class ModelKit {
public:
    // Writes the model (with room for `context` tokens) and the keys under `dir`, and serves them.
    ModelKit(const fs::path& dir, unsigned context);

    // What a daemon needs to fetch from the publisher and to run `helper` as its model helper.
    std::map<std::string, std::optional<std::string>> daemon_env(const std::string& helper) const;
    // Pulls the model and chooses it for chat.
    void install(const TestDaemon& daemon) const;

private:
    fs::path dir_;
    testing::TestCa ca_;
    std::optional<testing::Publisher> publisher_;
};

} // namespace wyvel::e2e
