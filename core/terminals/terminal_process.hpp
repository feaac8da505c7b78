#pragma once
// A terminal's shell on a pseudo-terminal and its two threads: the reader, which gathers output
// into batches (16 ms or 64 KiB), and the exit watcher. Both reach the registry through a weak
// reference and carry the generation they were started with.

#include "core/platform/processes.hpp"
#include "core/platform/unique_fd.hpp"
#include "core/terminals/terminal_registry.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace wyvel::terminals {

struct ShellProcess {
    platform::Pid pid = 0;
    platform::UniqueFd pidfd;
    platform::UniqueFd master;
    platform::UniqueFd stop;  // an eventfd that ends the reader
    std::mutex write_lock;
    // Held while the session is signalled and while the shell is reaped, so that no signal
    // reaches a reused id.
    std::mutex reap_lock;
    bool reaped = false;
};

// The failure's text when the pseudo-terminal or the program can't be had.
std::expected<std::shared_ptr<ShellProcess>, std::string> spawn_shell(const SpawnOptions& options, std::uint16_t cols,
                                                                       std::uint16_t rows);

void start_shell_threads(const std::shared_ptr<TerminalRegistry>& registry, const std::string& id,
                         std::uint64_t generation, std::shared_ptr<ShellProcess> shell);

// Writes all of `bytes`, waiting at most a few seconds for a shell that doesn't read.
Status write_shell_input(ShellProcess& shell, std::string_view bytes);

// Hangs up every process on the shell's terminal, then kills what is left after `grace`; the
// reader stops.
void end_shell(ShellProcess& shell, std::chrono::milliseconds grace);
void end_shells(const std::vector<std::shared_ptr<ShellProcess>>& shells, std::chrono::milliseconds grace);

} // namespace wyvel::terminals
