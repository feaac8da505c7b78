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

std::expected<Launch, std::string> folder_launch(const std::string& path, const std::string& target) {
    std::error_code ec;
    if (!fs::path(path).is_absolute() || !fs::is_directory(path, ec)) return std::unexpected(path + " isn't a folder");
    if (target == "terminal") return Launch{{terminal_program(std::nullopt)}, fs::path(path), false};
    if (target == "finder") return Launch{{"xdg-open", path}, std::nullopt, true};
    if (target == "editor") {
        auto code = find_program_on_path("code");
        if (!code) return std::unexpected(std::string("Couldn't run code. Install Visual Studio Code with its code command, then try again."));
        return Launch{{code->string(), "--", path}, std::nullopt, true};
    }
    return std::unexpected("Unknown target " + target);
}

std::expected<Launch, std::string> file_launch(const std::string& path, const std::string& target) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (!fs::path(path).is_absolute() || ec || !fs::exists(status) || fs::is_directory(fs::status(path, ec)))
        return std::unexpected(path + " isn't a file Quenlo can open");
    if (target == "reveal") return Launch{{"xdg-open", fs::path(path).parent_path().string()}, std::nullopt, true};
    if (target == "editor") {
        auto code = find_program_on_path("code");
        if (!code) return std::unexpected(std::string("Couldn't find code. Install Visual Studio Code with its code command, then try again."));
        return Launch{{code->string(), "--", path}, std::nullopt, true};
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

std::expected<void, std::string> open_folder(const std::string& path, const std::string& target) {
    auto launch = folder_launch(path, target);
    if (!launch) return std::unexpected(launch.error());
    auto status = run_launch(*launch);
    if (!status) return std::unexpected(status.error());
    if (*status != 0)
        return std::unexpected(target == "editor"
                                   ? std::string("Couldn't run code. Install Visual Studio Code with its code command, then try again.")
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

std::expected<void, std::string> open_file(const std::string& path, const std::string& target) {
    auto launch = file_launch(path, target);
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
