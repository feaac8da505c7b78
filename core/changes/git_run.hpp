#pragma once
// Every git process the changes start: reads with a fixed safe environment (no pager, prompt,
// lazy fetch, filter program or optional lock) and writes with hooks and transports chosen per
// write, a time limit, bounded output, and the whole process tree ended on a stop. Blocks.

#include "core/changes/changes_error.hpp"
#include "core/platform/child_process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::changes {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct GitTool {
    fs::path program;
    std::vector<std::string> filters;  // filter drivers switched off in every command
    std::chrono::milliseconds limit = 15s;
};

inline GitTool git_tool(fs::path program) {
    GitTool tool;
    tool.program = std::move(program);
    return tool;
}

struct GitRepo {
    GitTool tool;
    fs::path top_level;
    std::string prefix;  // the site folder inside the repository: empty, or ending in "/"
};

// Beyond this a git read is refused rather than held in memory.
inline constexpr std::size_t git_read_cap = 32u << 20;

// "--no-optional-locks", "--no-pager" and 18 "-c" settings that fix git's output formats.
std::vector<std::string> git_global_args();
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_git_version(std::string_view text);

// The absolute folders of a PATH value, in order.
std::string absolute_path_entries(std::string_view path_value);

// A read command in `folder`; the caller appends its arguments.
platform::SpawnRequest git_command(const GitTool& tool, const fs::path& folder);

// Standard output, or the classified failure.
ChangesResult<std::string> run_git(const GitTool& tool, const fs::path& folder, const std::vector<std::string>& args);
// Standard output up to `max` bytes; a command that prints more is ended there and its head answered.
ChangesResult<std::string> run_git_head(const GitTool& tool, const fs::path& folder, const std::vector<std::string>& args,
                                        std::size_t max);

ChangesError classify_git_error(std::string_view stderr_text);

// Opens the repository that holds `folder`, with its filter drivers listed.
ChangesResult<GitRepo> run_git_in_folder(const fs::path& git, const fs::path& folder,
                                         std::chrono::milliseconds limit = 15s);

// HEAD's commit id; none when the branch has no commit yet.
ChangesResult<std::optional<std::string>> repo_head_state(const fs::path& git, const fs::path& folder);

// The socket when it is a socket of this user's; else none, with a warning logged.
std::optional<std::string> ssh_agent_socket(const std::optional<std::string>& given);

ChangesError classify_write_error(std::string_view stderr_text, bool hooks_ran);

struct WriteContext {
    fs::path git;
    std::string path_value;  // the site's PATH
    std::optional<std::string> ssh_auth_sock;
    std::optional<std::string> stdin_text;
    std::stop_token stop;
    // Each shown line, as git prints it.
    std::function<void(const std::string&)> on_line;
    bool skip_hooks = true;
    bool allow_lazy_fetch = false;
    // A write that runs past this is ended with its whole process tree.
    std::chrono::milliseconds limit = 10min;
};

// The write command: hooks and their settings switched off when asked, no prompts, no editor.
platform::SpawnRequest git_write_command(const WriteContext& context, const fs::path& folder,
                                         const std::vector<std::string>& blank_keys);

struct WriteOutput {
    std::string stdout_text;
    std::string output;  // both streams as shown, at most 1 MiB
};

ChangesResult<WriteOutput> run_git_write(const WriteContext& context, const fs::path& folder,
                                         const std::vector<std::string>& args);

// Collects a write's lines: a bounded copy of each stream and the shown output.
class WriteOutputSink {
public:
    explicit WriteOutputSink(std::function<void(const std::string&)> on_line = {}) : on_line_(std::move(on_line)) {}
    void line(bool is_stderr, std::string_view text);
    const std::string& shown() const { return shown_; }
    const std::string& kept_stdout() const { return out_; }
    const std::string& kept_stderr() const { return err_; }

private:
    std::function<void(const std::string&)> on_line_;
    std::string shown_, out_, err_;
    bool capped_ = false;
};

} // namespace wyvel::changes
