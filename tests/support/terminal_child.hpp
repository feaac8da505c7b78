#pragma once
// A program started by a test on a pseudo-terminal, as a person at a terminal runs it: its standard
// input, and its standard error (and its output unless a file takes it), are the terminal.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::e2e {

struct TerminalOptions {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // NAME=value, the whole environment
    std::filesystem::path cwd;
    std::filesystem::path output_file{};  // when set, standard output goes there instead
};

class TerminalChild {
public:
    explicit TerminalChild(TerminalOptions options);
    ~TerminalChild();  // kills a child still running
    TerminalChild(const TerminalChild&) = delete;
    TerminalChild& operator=(const TerminalChild&) = delete;

    bool started() const { return pid_ > 0; }
    // Reads what the terminal shows until it holds `text`; false after `limit` or at its end.
    bool read_until(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(60));
    bool type(std::string_view keys);
    // The exit status, or 128 + signal; -1 when it is still running after `limit`.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    const std::string& shown() const { return shown_; }

private:
    enum class Read { some, nothing, closed };
    // One read of what the terminal shows, waiting up to `wait_ms` for it.
    Read read_some(int wait_ms);

    int pid_ = -1;
    int terminal_ = -1;
    int status_ = -1;
    std::string shown_;
};

} // namespace wyvel::e2e
