/*
 * Finds the installed coding assistants and says how each is registered, by a command or by a
 * link. Detection only looks for files in the given places and starts nothing; the caller runs the
 * command and passes its exit code and output to read_add_outcome, which turns them into a
 * sentence for the user.
 */
#include "core/assistants/assistants.hpp"

#include "core/base/quoting.hpp"
#include "core/base/utf8.hpp"
#include "core/platform/program_path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace wyvel::assistants {
namespace {

namespace fs = std::filesystem;

// The error_code overload makes a missing or unreadable path count as no file instead of throwing.
bool is_file(const fs::path& path) {
    std::error_code failed;
    return fs::is_regular_file(path, failed);
}

bool in_app_dirs(const AssistantSearchPlaces& places, const fs::path& relative) {
    return std::ranges::any_of(places.app_dirs, [&](const fs::path& dir) { return is_file(dir / relative); });
}

} // namespace

AssistantSearchPlaces assistant_search_places() {
    AssistantSearchPlaces places;
    // A PATH that is unset or isn't UTF-8 leaves the path empty, and then only the app folders can
    // turn up an assistant.
    if (const char* path = std::getenv("PATH"); path && is_utf8(path)) places.path = path;
    // Where the apps' Linux packages put them: the system package's folder, then an archive's.
    places.app_dirs = {"/usr/share", "/opt"};
    return places;
}

std::vector<std::string> assistant_mcp_install_args(const std::string& cli) {
    // The "--" ends the options of the assistant's own command; what follows is the command to
    // register.
    return {"mcp", "add", "--scope", "user", "wyvel", "--", cli, "mcp"};
}

std::vector<AssistantEntry> detect_assistants(const AssistantSearchPlaces& places, const std::string& cli) {
    std::vector<AssistantEntry> found;
    if (auto claude = platform::find_program_on_path("claude", places.path))
        found.push_back({links::AssistantId::claude_code, *claude, assistant_mcp_install_args(cli), std::nullopt});
    // VS Code counts as installed through PATH or an app folder, such as /usr/share/code/code, but
    // its entry has no program, since it is registered by link.
    if (platform::find_program_on_path("code", places.path) || in_app_dirs(places, fs::path("code") / "code"))
        found.push_back({links::AssistantId::vscode, std::nullopt, {}, links::vscode_install_link(cli)});
    if (in_app_dirs(places, fs::path("cursor") / "cursor"))
        found.push_back({links::AssistantId::cursor, std::nullopt, {}, links::assistant_mcp_config(cli)});
    return found;
}

// Built from the same program and args that get run, with each word quoted on its own so that a
// space in a path doesn't split it.
std::optional<std::string> assistant_runs(const AssistantEntry& entry) {
    if (!entry.program) return std::nullopt;
    std::string line = shell_quote_arg(entry.program->string());
    for (const auto& word : entry.args) line += " " + shell_quote_arg(word);
    return line;
}

AddOutcome read_add_outcome(std::string_view label, int exit_code, std::string_view out, std::string_view err) {
    if (exit_code == 0) return {true, fmt::format("Added to {}", label), {}};
    // The newline between keeps the last line of stdout from merging with the first of stderr.
    // Stderr goes last, so its lines are the ones favoured by the cut below.
    std::string text = utf8_lossy(out) + "\n" + utf8_lossy(err);
    // Only the search uses the lower-case copy; the message quotes the text as printed.
    std::string lower = text;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("wyvel already exists") != std::string::npos) return {true, fmt::format("Quenlo is already in {}", label), {}};
    // These views point into text, which must not change while they are in use.
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!trim_unicode_space(line).empty()) lines.push_back(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::string detail;
    // Keeps the last six lines: with ten, i starts at 4, the fifth line. The size test comes first
    // because the subtraction is unsigned and would wrap on fewer than six.
    for (std::size_t i = lines.size() > 6 ? lines.size() - 6 : 0; i < lines.size(); ++i)
        detail += (detail.empty() ? "" : "\n") + std::string(lines[i]);
    if (detail.empty()) detail = fmt::format("it stopped with exit code {} and printed nothing", exit_code);
    return {false, fmt::format("{} couldn't add Quenlo: {}", label, detail), detail};
}

} // namespace wyvel::assistants
