#pragma once
// Every terminal of the daemon: its record, its kept output and its live shell on a
// pseudo-terminal. Operations block (processes, files), so routes run them on the blocking pool;
// the registry's lock is held for map work only, never across a start, a kill or a file.

#include "core/api/event.hpp"
#include "core/api/records/terminal_records.hpp"
#include "core/engine/engine_error.hpp"
#include "core/store/store_handle.hpp"
#include "core/terminals/terminal_output.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::terminals {

using api::TerminalInfo;
using engine::TerminalError;

inline constexpr std::uint16_t max_cols = 1000;
inline constexpr std::uint16_t max_rows = 500;
inline constexpr std::size_t max_terminals = 200;
// Shells running at once: each holds a pseudo-terminal and two threads.
inline constexpr std::size_t max_live_terminals = 64;

template <class T>
using TerminalResult = std::expected<T, TerminalError>;

// The shell to start: names are matched exactly on top of the daemon's environment, a later pair
// winning.
struct SpawnOptions {
    std::string program;
    std::vector<std::string> args;
    std::string cwd;
    std::vector<std::pair<std::string, std::string>> env;
};

struct ShellProcess;

// The shell asked for the user's attention; `text` empty for a bell.
struct AttentionNotice {
    TerminalInfo info;
    std::string text;
};
// What the registry announces, in the order it happened: a changed record, added output (`data`
// already base64), a closed terminal, a call for attention.
using Notice = std::variant<TerminalInfo, api::TerminalOutputEvent, api::TerminalClosedEvent, AttentionNotice>;

struct TerminalEntry {
    TerminalInfo info;
    std::string output;
    OscScanner scanner;
    std::shared_ptr<ShellProcess> shell;  // none once the shell has ended
    std::optional<std::chrono::steady_clock::time_point> last_input;
    std::uint64_t seq = 0;
    std::uint64_t generation = 0;  // raised by every restart; news of an older shell is dropped
    bool dirty = false;
    std::optional<std::string> looked_up_program;  // the foreground program last looked up
};

struct TerminalRegistry {
    std::mutex lock;
    std::map<std::string, TerminalEntry> entries;
    std::atomic<std::uint64_t> next_id{1};
    std::size_t opening = 0;  // shells being started, counted against the live cap; under `lock`
    // Absent when the main store couldn't be opened: the records then go to terminals.json.
    std::optional<store::StoreHandle> store;
    std::filesystem::path folder;  // <data>/terminals
    // Set before the first terminal opens; called outside the lock.
    std::function<void(Notice)> announce;
    // The shell to start instead of the user's login shell: the program, then its arguments.
    std::vector<std::string> shell_override;
    // How long a hung-up terminal's processes get before they are killed.
    std::chrono::milliseconds hang_up_grace{500};
    // The daemon is stopping: shells that end now ended with it, not by themselves.
    std::atomic<bool> stopping{false};
    // Where each shell's session is recorded while it runs, so that a daemon that was killed is
    // followed by one that ends the jobs its terminals left; none in tests without one.
    std::optional<std::filesystem::path> child_records;
};

// Where the terminal's output is saved; none for an id (from a damaged record) that could lead
// out of the folder.
std::optional<std::filesystem::path> output_file(const TerminalRegistry& registry, std::string_view id);

// A program's file name without a trailing ".exe" and leading "-": the default title and the
// name the zsh set-up looks for.
std::string shell_name(std::string_view program);

// Copies of the records (one site's, byte for byte, or all), by id number.
std::vector<TerminalInfo> list_terminals(TerminalRegistry& registry, const std::optional<std::string>& site = std::nullopt);
TerminalResult<TerminalInfo> get_terminal(TerminalRegistry& registry, const std::string& id);

TerminalResult<TerminalInfo> open_terminal(const std::shared_ptr<TerminalRegistry>& registry, const std::string& site,
                                           const SpawnOptions& options, std::uint16_t cols, std::uint16_t rows,
                                           const std::optional<std::string>& title);
TerminalResult<void> write_terminal_input(TerminalRegistry& registry, const std::string& id, std::string_view bytes);
// The whole kept output and the count of appends it reflects.
TerminalResult<std::pair<std::string, std::uint64_t>> terminal_output(TerminalRegistry& registry, const std::string& id);
TerminalResult<void> close_terminal(TerminalRegistry& registry, const std::string& id);
TerminalResult<TerminalInfo> restart_terminal(const std::shared_ptr<TerminalRegistry>& registry, const std::string& id,
                                              const SpawnOptions& options);

TerminalResult<TerminalInfo> mark_terminal_seen(TerminalRegistry& registry, const std::string& id);
TerminalResult<TerminalInfo> rename_terminal(TerminalRegistry& registry, const std::string& id, std::string_view title);
TerminalResult<TerminalInfo> resize_terminal(TerminalRegistry& registry, const std::string& id, std::uint16_t cols,
                                             std::uint16_t rows);

// The output pump's and the exit watcher's reports; a stale generation is ignored.
void on_terminal_output(TerminalRegistry& registry, const std::string& id, std::uint64_t generation,
                        std::string_view bytes);
void on_terminal_exit(TerminalRegistry& registry, const std::string& id, std::uint64_t generation,
                      std::optional<std::uint32_t> code);

// Looks up what each running terminal's foreground program is and announces changes. Blocking.
void refresh_activity(TerminalRegistry& registry);

// Records: into the store (not waited for) or terminals.json. Never fails to the caller.
void save_terminals(TerminalRegistry& registry);
// Writes <id>.out of every terminal whose output changed (every one with `force`).
void save_terminal_output(TerminalRegistry& registry, bool force);

// A renamed site's terminals belong to its new name.
void move_site_terminals(TerminalRegistry& registry, const std::string& from, const std::string& to);
// A removed site's terminals are closed; what fails is left for the user to close.
void close_site_terminals(TerminalRegistry& registry, const std::string& site);

// Hangs up every live shell (the daemon is stopping); their ends are not recorded.
void hang_up_all(TerminalRegistry& registry);

} // namespace wyvel::terminals
