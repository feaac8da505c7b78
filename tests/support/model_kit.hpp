#pragma once
// A language model the daemon can choose: a tiny generated model file, published in a signed
// builds list by a stand-in publisher, pulled and chosen through the daemon's own routes.

#include "tests/support/publisher.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/test_daemon.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace wyvel::e2e {

class ModelKit {
public:
    // Writes the model and the publisher's overrides under `dir`; `model_options` are more
    // options of the model's writer.
    explicit ModelKit(const fs::path& dir, const std::string& model_options = {});

    // The variables a daemon needs to see this publisher.
    std::map<std::string, std::optional<std::string>> daemon_env() const;
    // A signed builds list, with the model or with none.
    void publish(bool with_model);
    // Publishes the model and has the daemon pull and choose it; false (with the reason logged
    // by gtest) when that failed.
    bool install(const TestDaemon& daemon);
    std::size_t model_size() const { return model_bytes_.size(); }

private:
    fs::path dir_;
    wyvel::testing::TestCa ca_;
    std::optional<wyvel::testing::Publisher> publisher_;
    wyvel::testing::MinisignKey key_;
    std::string model_bytes_, digest_;
};

} // namespace wyvel::e2e
