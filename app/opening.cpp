#include "app/opening.hpp"

#include "core/base/quoting.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace wyvel::app {
namespace fs = std::filesystem;

std::optional<fs::path> find_program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path || !*path || name.find('/') != std::string::npos) return std::nullopt;
    std::string_view rest = path;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty()) continue;
        fs::path candidate = fs::path(folder) / name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::string terminal_program(const std::optional<std::string>& preferred) {
    if (preferred && !preferred->empty() && find_program_on_path(*preferred)) return *preferred;
    const char* chosen = std::getenv("TERMINAL");
    return chosen && *chosen ? chosen : "x-terminal-emulator";
}

namespace {

struct KnownEditor {
    std::string_view program;
    std::string_view name;
    bool in_terminal;
    bool hands_off;
};

// The editors Debian and the common desktops ship, in the order they are offered.
constexpr KnownEditor known_editors[] = {
    {"code", "Visual Studio Code", false, true},  {"codium", "VSCodium", false, true},
    {"subl", "Sublime Text", false, true},        {"zed", "Zed", false, true},
    {"gnome-text-editor", "Text Editor", false, false}, {"gedit", "gedit", false, false},
    {"kate", "Kate", false, false},               {"geany", "Geany", false, false},
    {"mousepad", "Mousepad", false, false},       {"xed", "Xed", false, false},
    {"pluma", "Pluma", false, false},             {"gvim", "GVim", false, true},
    {"emacs", "Emacs", false, false},             {"nvim", "Neovim", true, false},
    {"vim", "Vim", true, false},                  {"nano", "nano", true, false},
    {"micro", "micro", true, false},              {"hx", "Helix", true, false},
};

std::vector<std::string> command_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        auto start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        auto end = text.find_first_of(" \t", start);
        words.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        at = end == std::string_view::npos ? text.size() : end;
    }
    return words;
}

bool runnable(const std::string& program) {
    if (program.find('/') == std::string::npos) return find_program_on_path(program).has_value();
    struct stat st {};
    return ::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(program.c_str(), X_OK) == 0;
}

const KnownEditor* known_editor(std::string_view program) {
    for (const auto& known : known_editors)
        if (known.program == program) return &known;
    return nullptr;
}

std::expected<Editor, std::string> chosen_editor(const std::optional<std::string>& app) {
    auto editors = installed_editors();
    if (app && !app->empty())
        for (auto& editor : editors)
            if (editor.id == *app) return std::move(editor);
    if (editors.empty())
        return std::unexpected(std::string(
            "Couldn't find an editor. Install one, such as gedit or Visual Studio Code, or set $VISUAL, then try again."));
    return std::move(editors.front());
}

// The path is absolute, so no editor takes it for an option.
Launch editor_launch(const Editor& editor, const std::string& path) {
    if (editor.in_terminal) {
        std::vector<std::string> argv{terminal_program(std::nullopt), "-e"};
        argv.insert(argv.end(), editor.words.begin(), editor.words.end());
        argv.push_back(path);
        return Launch{std::move(argv), std::nullopt, false};
    }
    std::vector<std::string> argv = editor.words;
    argv.push_back(path);
    return Launch{std::move(argv), std::nullopt, editor.hands_off};
}

} // namespace

std::vector<Editor> installed_editors() {
    std::vector<Editor> editors;
    auto listed = [&](std::string_view program) {
        return std::ranges::any_of(editors, [&](const Editor& e) {
            return fs::path(e.words.front()).filename() == program;
        });
    };
    for (const char* variable : {"VISUAL", "EDITOR"}) {
        const char* value = std::getenv(variable);
        auto words = command_words(value ? value : "");
        if (words.empty() || !runnable(words.front())) continue;
        const auto program = fs::path(words.front()).filename().string();
        if (listed(program)) continue;
        const auto* known = known_editor(program);
        // An editor named only by these variables is usually one for the terminal.
        editors.push_back(Editor{value, fmt::format("{} (${})", known ? known->name : std::string_view(program), variable),
                                 std::move(words), known ? known->in_terminal : true, known && known->hands_off});
    }
    for (const auto& known : known_editors) {
        if (listed(known.program) || !find_program_on_path(std::string(known.program))) continue;
        editors.push_back(Editor{std::string(known.program), std::string(known.name), {std::string(known.program)},
                                 known.in_terminal, known.hands_off});
    }
    return editors;
}

std::expected<Launch, std::string> folder_launch(const std::string& path, const std::string& target,
                                                 const std::optional<std::string>& app) {
    std::error_code ec;
    if (!fs::path(path).is_absolute() || !fs::is_directory(path, ec)) return std::unexpected(path + " isn't a folder");
    if (target == "terminal") return Launch{{terminal_program(std::nullopt)}, fs::path(path), false};
    if (target == "finder") return Launch{{"xdg-open", path}, std::nullopt, true};
    if (target == "editor") {
        auto editor = chosen_editor(app);
        if (!editor) return std::unexpected(editor.error());
        return editor_launch(*editor, path);
    }
    return std::unexpected("Unknown target " + target);
}

std::expected<Launch, std::string> file_launch(const std::string& path, const std::string& target,
                                               const std::optional<std::string>& app) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (!fs::path(path).is_absolute() || ec || !fs::exists(status) || fs::is_directory(fs::status(path, ec)))
        return std::unexpected(path + " isn't a file Quenlo can open");
    if (target == "reveal") return Launch{{"xdg-open", fs::path(path).parent_path().string()}, std::nullopt, true};
    if (target == "editor") {
        auto editor = chosen_editor(app);
        if (!editor) return std::unexpected(editor.error());
        return editor_launch(*editor, path);
    }
    return std::unexpected("Unknown target " + target);
}

std::expected<int, std::string> run_launch(const Launch& launch) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    std::vector<char*> argv;
    for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(std::string(std::strerror(err)));
    }
    if (pid == 0) {
        ::setsid();
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        int err = 0;
        if (launch.folder && ::chdir(launch.folder->c_str()) != 0) err = errno;
        if (!err) {
            ::execvp(argv[0], argv.data());
            err = errno;
        }
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == sizeof err) {
        ::waitpid(pid, nullptr, 0);
        return std::unexpected(launch.argv[0] + ": " + std::strerror(err));
    }
    if (!launch.wait) {
        // A second child would outlive us as a zombie otherwise; terminals are reaped by init
        // once the app has gone, and by this reaper while it runs.
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
        return 0;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

struct DbApp {
    std::string_view id;
    std::string_view name;
    std::vector<std::string_view> schemes;
};

const std::vector<DbApp>& db_app_table() {
    static const std::vector<DbApp> table{
        {"com.tinyapp.TablePlus", "TablePlus", {"mysql", "postgresql", "redis", "mongodb"}},
        {"com.sequel-ace.sequel-ace", "Sequel Ace", {"mysql"}},
        {"at.eggerapps.Postico2", "Postico", {"postgresql"}},
        {"com.redis.RedisInsight-V2", "Redis Insight", {"redis"}},
        {"com.mongodb.compass", "MongoDB Compass", {"mongodb"}},
    };
    return table;
}

} // namespace

std::expected<void, std::string> open_in_app(std::string_view url, std::string_view app) {
    const auto& table = db_app_table();
    auto known = std::find_if(table.begin(), table.end(), [&](const DbApp& row) { return row.id == app; });
    if (known == table.end()) return std::unexpected("Unknown app " + std::string(app));
    const std::string_view scheme = url.substr(0, url.find("://"));
    if (std::find(known->schemes.begin(), known->schemes.end(), scheme) == known->schemes.end())
        return std::unexpected(fmt::format("{} can't open {} connections", known->name, scheme));
    // Answering success would tell the user it opened while nothing started.
    return std::unexpected(fmt::format("Quenlo can't start {} here. Copy the connection URL into it instead.", known->name));
}

std::expected<void, std::string> open_folder(const std::string& path, const std::string& target,
                                             const std::optional<std::string>& app) {
    auto launch = folder_launch(path, target, app);
    if (!launch) return std::unexpected(launch.error());
    auto status = run_launch(*launch);
    if (!status) return std::unexpected(status.error());
    if (*status != 0)
        return std::unexpected(target == "editor" ? fmt::format("{} couldn't open {}. Choose another editor in Settings, then try again.",
                                                                launch->argv.front(), path)
                                                  : "Couldn't open " + path);
    return {};
}

std::string file_uri(const std::string& path) {
    std::string uri = "file://";
    std::string_view rest = path;
    for (;;) {
        const auto slash = rest.find('/');
        uri += percent_encode_segment(rest.substr(0, slash));
        if (slash == std::string_view::npos) return uri;
        uri += '/';
        rest.remove_prefix(slash + 1);
    }
}

std::expected<void, std::string> open_file(const std::string& path, const std::string& target,
                                           const std::optional<std::string>& app) {
    auto launch = file_launch(path, target, app);
    if (!launch) return std::unexpected(launch.error());
    // The desktop's file manager shows the folder with the file selected when it answers the
    // FileManager1 call; without one, the folder opens as it is.
    if (target == "reveal" && find_program_on_path("gdbus")) {
        auto shown = run_launch(Launch{{"gdbus", "call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
                                        "--object-path", "/org/freedesktop/FileManager1", "--method",
                                        "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(path) + "']", ""},
                                       std::nullopt, true});
        if (shown && *shown == 0) return {};
    }
    auto status = run_launch(*launch);
    if (!status) return std::unexpected(status.error());
    if (*status != 0)
        return std::unexpected(target == "editor" ? std::string("That editor isn't installed. Choose another in Settings.")
                                                  : "Couldn't show " + path);
    return {};
}

std::expected<void, std::string> open_privacy_pane(std::string_view pane) {
    struct Pane {
        std::string_view name, page, words;
    };
    static constexpr Pane panes[] = {
        {"microphone", "microphone", "microphone"},
        {"camera", "camera", "camera"},
        {"sound", "sound", "sound"},
    };
    const auto* found = std::find_if(std::begin(panes), std::end(panes), [&](const Pane& p) { return p.name == pane; });
    if (found == std::end(panes)) return {};
    if (!find_program_on_path("gnome-control-center"))
        return std::unexpected(fmt::format("Quenlo can't open your desktop's {} settings. Open them from your desktop's "
                                           "settings app, then come back here.",
                                           found->words));
    auto started = run_launch(Launch{{"gnome-control-center", std::string(found->page)}, std::nullopt, false});
    if (!started) return std::unexpected(started.error());
    return {};
}

std::expected<void, std::string> open_url(const std::string& url) {
    // xdg-open hands the address on and ends: its status says whether anything took it.
    auto status = run_launch(Launch{{"xdg-open", url}, std::nullopt, true});
    if (!status) return std::unexpected(status.error());
    if (*status == 0) return {};
    const std::string scheme = url.substr(0, url.find(':'));
    if (scheme == "http" || scheme == "https")
        return std::unexpected(fmt::format("Couldn't open {}: no program took it (xdg-open ended with {}). Choose a "
                                           "default browser in your desktop's settings, then try again.",
                                           url, *status));
    // An app's own link (an editor's install link) is long and says nothing to the user.
    return std::unexpected(fmt::format("No program on this computer opens {}: links (xdg-open ended with {}). Install "
                                       "the app they belong to, then try again.",
                                       scheme, *status));
}

} // namespace wyvel::app
