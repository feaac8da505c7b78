#pragma once
// wyvel_voice in helper mode as the desktop app runs it: standard input a pipe the test holds,
// standard error kept in a file.

#include "core/base/testing/temp_folder.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace wyvel::voice::testing {

class HelperProcess {
public:
    explicit HelperProcess(const std::map<std::string, std::string>& env);
    ~HelperProcess(); // kills it when still running
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    void close_stdin();
    // The exit code; nothing while it still runs after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit);
    std::string err() const;

private:
    wyvel::testing::TempFolder dir_;
    int pid_ = -1;
    int stdin_ = -1;
    std::optional<int> status_;
};

} // namespace wyvel::voice::testing
