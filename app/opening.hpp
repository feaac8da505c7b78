#pragma once
// Opening a site's folder or a file in the terminal, the editor or the file manager. Programs
// start with an argument vector (chdir + execvp), never through a shell.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::app {

struct Launch {
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> folder;  // working folder of the program
    bool wait = true;                             // false for programs that stay open (terminals)
};

// An editor this computer has: `id` is what Settings keeps (a program name, or the command of
// $VISUAL or $EDITOR), `words` what runs before the path.
struct Editor {
    std::string id;
    std::string name;
    std::vector<std::string> words;
    bool in_terminal = false;  // a terminal editor runs inside the terminal
    bool hands_off = false;    // it passes the path to a running window and ends, so it is waited for
};

// $VISUAL, then $EDITOR, then the usual desktop and terminal editors found on PATH, each once.
std::vector<Editor> installed_editors();

// What `open_folder` runs for a target ("terminal", "finder", "editor"), or the failure sentence.
// The editor is Settings' choice (`app`) while it is installed, else the first one installed.
std::expected<Launch, std::string> folder_launch(const std::string& path, const std::string& target,
                                                 const std::optional<std::string>& app = std::nullopt);
// What `open_file` runs for a target ("reveal", "editor"), or the failure sentence.
std::expected<Launch, std::string> file_launch(const std::string& path, const std::string& target,
                                               const std::optional<std::string>& app = std::nullopt);

// The terminal Settings names when it is a program on PATH, else $TERMINAL, else the system's
// x-terminal-emulator.
std::string terminal_program(const std::optional<std::string>& preferred);

// The first executable file called `name` in the folders of PATH.
std::optional<std::filesystem::path> find_program_on_path(const std::string& name);

// Starts the program in its own session with standard input from /dev/null; waits when asked.
// The exit status, 0 for a program not waited for, or the system's error text.
std::expected<int, std::string> run_launch(const Launch& launch);

// A connection URL handed to a known database app: "Unknown app {app}" for an id outside the
// table, "{name} can't open {scheme} connections" for a scheme the app doesn't take. No database
// app is found on this system, so one that would take the URL is refused too.
std::expected<void, std::string> open_in_app(std::string_view url, std::string_view app);

std::expected<void, std::string> open_folder(const std::string& path, const std::string& target,
                                             const std::optional<std::string>& app = std::nullopt);
std::expected<void, std::string> open_file(const std::string& path, const std::string& target,
                                           const std::optional<std::string>& app = std::nullopt);
// `path` as a file:// URI, every byte but letters, digits, "/-._~" percent-encoded.
std::string file_uri(const std::string& path);
// The desktop's settings page for a privacy or sound pane ("microphone", "camera", "sound"),
// without waiting for it; a pane without a page here does nothing.
std::expected<void, std::string> open_privacy_pane(std::string_view pane);

// The address in the desktop's default program for it; a failure when nothing took it.
std::expected<void, std::string> open_url(const std::string& url);

} // namespace wyvel::app
