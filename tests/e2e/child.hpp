#pragma once
// A program started by a test, with its output kept in files so the test can wait for lines.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ChildOptions {
    std::vector<std::string> argv;
    // Variables to set; a nullopt value removes the variable from the inherited environment.
    std::map<std::string, std::optional<std::string>> env;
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
    fs::path dir_;
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A port on 127.0.0.1 free for both UDP and TCP a moment ago; 0 when none was found.
std::uint16_t free_loopback_port();

} // namespace wyvel::e2e
