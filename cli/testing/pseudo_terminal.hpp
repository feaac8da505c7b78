#pragma once
// A file descriptor of this process moved onto a pseudo-terminal for as long as the value lives,
// for the commands that ask or print differently at a terminal.

#include <pty.h>
#include <unistd.h>

namespace wyvel::cli::testing {

class OnATerminal {
public:
    explicit OnATerminal(int fd) : fd_(fd) {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        saved_ = ::dup(fd_);
        ::dup2(slave_, fd_);
    }
    ~OnATerminal() {
        if (saved_ >= 0) {
            ::dup2(saved_, fd_);
            ::close(saved_);
        }
        if (master_ >= 0) {
            ::close(master_);
            ::close(slave_);
        }
    }
    OnATerminal(const OnATerminal&) = delete;
    OnATerminal& operator=(const OnATerminal&) = delete;
    bool made() const { return saved_ >= 0; }

private:
    int fd_;
    int master_ = -1, slave_ = -1, saved_ = -1;
};

} // namespace wyvel::cli::testing
