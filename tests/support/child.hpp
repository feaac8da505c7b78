#pragma once
// A program started by a test, with its output kept in files so the test can wait for lines.

#include "core/base/testing/temp_folder.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;

struct ChildOptions {
    std::vector<std::string> argv;
    // Variables to set; a nullopt value removes the variable from the inherited environment.
    std::map<std::string, std::optional<std::string>> env;
    // The folder it starts in; the test's own when empty.
    fs::path cwd{};
};

class Child {
public:
    explicit Child(ChildOptions options);
    ~Child(); // kills a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pid() const { return pid_; }
    void signal(int sig) const;
    // The exit status, or 128 + signal; nullopt when it is still running after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = 10s);
    // Waits until standard output holds `text`; false after `limit` or when the child ended first.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = 10s);

    // Waits until the child has a handler installed for `sig`, so sending it can't kill it early.
    bool wait_catching(int sig, std::chrono::milliseconds limit = 10s);

    std::string out() const;
    std::string err() const;

private:
    int pid_ = -1;
    std::optional<int> status_;
    TempFolder output_;
};

// How a program run to its end went.
struct ChildRun {
    int status = -1;  // as Child::wait gives it; -1 when it outlived the limit
    std::string out;
    std::string err;
};

// Starts `options`, waits up to `limit` for the end and keeps both streams.
ChildRun run_child(ChildOptions options, std::chrono::milliseconds limit);

} // namespace wyvel::e2e
