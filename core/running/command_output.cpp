/*
 * Turns the raw output of outside commands into short messages, names and error kinds, and builds
 * the environment gh runs in. The functions that cut or filter by character decode with utf8_lossy
 * first, because next_code_point relies on valid UTF-8. The line helpers return views into the
 * text they are given, so that text has to stay alive while the lines are used, and results are
 * copied into strings before it goes. No state is kept between calls, so they may come in any
 * order.
 */
#include "core/running/command_output.hpp"

#include "core/base/utf8.hpp"

#include <deque>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace wyvel::running {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Gives one more piece than there are newlines: "a\nb\n" gives "a", "b" and "", and an empty text
// gives one empty piece. A '\r' stays on its line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// Trims each line and leaves out blank ones, the frames of a PHP stack trace ("#0 {main}") and its
// heading.
std::vector<std::string_view> meaningful_lines(std::string_view text) {
    std::vector<std::string_view> out;
    for (auto line : split_lines(text)) {
        line = trim(line);
        if (line.empty() || line.starts_with("#") || line.starts_with("Stack trace")) continue;
        out.push_back(line);
    }
    return out;
}

// Decodes one code point of valid UTF-8 at `i`, moving `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: for "é", C3 A9, that is 2, and 0x03 shifted left by 6 and
    // joined with 0x29 gives 0xE9.
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && i + static_cast<std::size_t>(k) < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    // Can move past the end when the last character is cut short, which is why callers clamp with
    // std::min.
    i += static_cast<std::size_t>(len);
    return cp;
}

// The first `count` characters of valid UTF-8.
std::string first_chars(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < s.size(); ++n) next_code_point(s, i);
    return std::string(s.substr(0, std::min(i, s.size())));
}

// Characters that render invisibly or turn text direction.
bool is_hidden_char(char32_t c) {
    return c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
           c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0x3164 || c == 0xFEFF ||
           c == 0xFFA0 || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0000 && c <= 0xE007F) ||
           (c >= 0xE0100 && c <= 0xE01EF);
}

std::string without_hidden(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        if (!is_hidden_char(next_code_point(s, i))) out.append(s.substr(start, std::min(i, s.size()) - start));
    }
    return out;
}

} // namespace

// Holds at most `count` lines after each round. For "a\nb\nc\n" and 2, c pushes out a, the empty
// rest after the last newline isn't a line, and the answer is "b\nc".
std::string last_lines(std::string_view text, std::size_t count) {
    std::deque<std::string_view> lines;
    std::string_view rest = text;
    while (true) {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (end != std::string_view::npos || !line.empty()) lines.push_back(line);
        if (lines.size() > count) lines.pop_front();
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::optional<std::string> last_output_line(std::string_view bytes) {
    const auto text = utf8_lossy(bytes);
    const auto lines = split_lines(text);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (auto kept = trim(*line); !kept.empty()) return std::string(kept);
    }
    return std::nullopt;
}

// The last box wins, since each one found replaces the one before. Rows "  [Foo]   " and "  No
// file " between two rows of 10 blanks give "No file".
std::optional<std::string> console_error_line(std::string_view bytes) {
    const auto text = utf8_lossy(bytes);
    std::vector<std::string_view> lines;
    for (auto line : split_lines(text)) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    // The minimum of 4 keeps an ordinary empty line from counting as a box's edge.
    auto blank_row = [](std::string_view line) { return line.size() >= 4 && trim(line).empty(); };
    std::optional<std::string> found;
    // A box is a blank row, rows of the same width that start with two blanks, and a blank row.
    for (std::size_t top = 0; top < lines.size(); ++top) {
        if (!blank_row(lines[top])) continue;
        const auto width = lines[top].size();
        std::size_t bottom = top + 1;
        while (bottom < lines.size() && lines[bottom].size() == width && lines[bottom].starts_with("  ") &&
               !blank_row(lines[bottom]))
            ++bottom;
        // Refuses a box without rows, one the text ends in, and a lower edge of another width; the
        // search then goes on from the next line.
        if (bottom == top + 1 || bottom == lines.size() || lines[bottom].size() != width || !blank_row(lines[bottom]))
            continue;
        auto first = trim(lines[top + 1]);
        // Verbose output puts the exception's class above its message.
        if (first.starts_with('[') && first.ends_with(']') && bottom > top + 2) first = trim(lines[top + 2]);
        found = std::string(first);
        top = bottom;
    }
    return found;
}

// "\x1b[31mred\x1b[0m" gives "red"; a sequence the text ends in is dropped to the end.
std::string strip_terminal_escapes(std::string_view text) {
    constexpr char esc = '\x1b';
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != esc) {
            out += text[i++];
            continue;
        }
        if (i + 1 >= text.size()) break;
        const char kind = text[i + 1];
        if (kind == '[') {
            // A control sequence ends at its final byte, '@' to '~'.
            i += 2;
            while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
            if (i < text.size()) ++i;
        } else if (kind == ']') {
            // An operating-system command ends at BEL, or at ESC and the byte after it.
            i += 2;
            while (i < text.size() && text[i] != '\a' && text[i] != esc) ++i;
            if (i < text.size()) i += text[i] == esc ? 2 : 1;
        } else {
            // Drops the ESC alone; the byte after it is looked at afresh, so a second ESC can
            // start a sequence.
            ++i;
        }
    }
    return out;
}

std::string command_output_summary(std::string_view raw) {
    auto text = utf8_lossy(raw);
    auto lines = meaningful_lines(text);
    if (lines.empty()) return "it printed nothing";
    static constexpr std::array<std::string_view, 5> noise = {"Deprecated:", "PHP Deprecated:", "Warning:",
                                                              "PHP Warning:", "Notice:"};
    auto picked = lines.front();
    for (auto line : lines) {
        if (std::none_of(noise.begin(), noise.end(), [&](auto p) { return line.starts_with(p); })) {
            picked = line;
            break;
        }
    }
    // Runs of white space shrink to one blank: "Could  not\topen" gives "Could not open".
    std::string joined;
    std::size_t i = 0;
    while (i < picked.size()) {
        while (i < picked.size() && is_space(picked[i])) ++i;
        auto start = i;
        while (i < picked.size() && !is_space(picked[i])) ++i;
        if (i > start) {
            if (!joined.empty()) joined += ' ';
            joined.append(picked.substr(start, i - start));
        }
    }
    auto out = first_chars(joined, 300);
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

// Lower case comes first, as the prefix and the aliases are compared in it: " Ext-Zend OPcache"
// becomes "ext-zend opcache", "zend opcache", then "opcache".
std::string php_extension_name(std::string_view name) {
    std::string out(trim(name));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (out.starts_with("ext-")) out.erase(0, 4);
    if (out == "zend opcache" || out == "zend_opcache" || out == "zend-opcache") out = "opcache";
    return out;
}

// Reads the sections of `php -m`: names before the first heading, or below another one, are left
// out. The set merges an extension listed in both sections, such as OPcache.
std::set<std::string> php_module_list(std::string_view text) {
    std::set<std::string> out;
    bool listing = false;
    for (auto line : split_lines(text)) {
        line = trim(line);
        if (line.empty()) continue;
        if (line.starts_with("[")) {
            listing = line == "[PHP Modules]" || line == "[Zend Modules]";
            continue;
        }
        // A warning mixed into the listing drops out when it holds a character outside this set,
        // such as ':' or '/'.
        bool name = std::all_of(line.begin(), line.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_';
        });
        if (name && listing) out.insert(php_extension_name(line));
    }
    return out;
}

// Leaves the arguments to the caller. The environment starts empty, so a variable missing from the
// lists, such as GH_TOKEN, isn't passed on to gh; PATH is the caller's value.
platform::SpawnRequest gh_command(std::string program, std::string folder, std::string path_value) {
    static constexpr std::array<const char*, 28> copied = {
        "HOME", "USER", "LOGNAME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME",
        "GH_CONFIG_DIR", "HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "ALL_PROXY", "https_proxy", "http_proxy",
        "no_proxy", "all_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR", "SystemRoot", "USERPROFILE", "APPDATA",
        "LOCALAPPDATA", "ProgramData", "TEMP", "TMP", "PATHEXT", "ComSpec", "windir"};
    platform::SpawnRequest request;
    request.program = std::move(program);
    request.cwd = std::move(folder);
    request.clear_env = true;
    request.env.emplace_back("PATH", std::move(path_value));
    for (const char* name : copied) {
        if (const char* value = std::getenv(name)) request.env.emplace_back(name, value);
    }
    // A prompt would wait for an answer until the time limit, and colour codes or a pager would
    // get into the captured text.
    static constexpr std::array<std::pair<const char*, const char*>, 10> fixed = {{
        {"GH_HOST", "github.com"},
        {"GH_PROMPT_DISABLED", "1"},
        {"GH_NO_UPDATE_NOTIFIER", "1"},
        {"GH_NO_EXTENSION_UPDATE_NOTIFIER", "1"},
        {"GH_SPINNER_DISABLED", "1"},
        {"NO_COLOR", "1"},
        {"CLICOLOR", "0"},
        {"GH_PAGER", "cat"},
        {"PAGER", "cat"},
        {"GIT_TERMINAL_PROMPT", "0"},
    }};
    for (auto [name, value] : fixed) request.env.emplace_back(name, value);
    return request;
}

bool is_safe_name(std::string_view name) {
    // "." and ".." would name folders, and a leading '-' could be read as an option; '/' fails the
    // check below. "my-repo.v2" passes.
    if (name.empty() || name == "." || name == ".." || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

GhError command_exit_summary(std::string_view raw) {
    auto text = utf8_lossy(raw);
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    struct Group {
        std::array<std::string_view, 4> texts;
        GhErrorKind kind;
    };
    // Write the phrases in lower case, as they are searched in `lower`. The order of the groups
    // decides: output with both "HTTP 401" and "timeout" is signed_out, wherever each stands.
    static constexpr Group groups[] = {
        {{"gh auth login", "not logged in", "http 401", "authentication"}, GhErrorKind::signed_out},
        {{"could not resolve to a repository", "http 404", "", ""}, GhErrorKind::not_found},
        {{"error connecting", "no such host", "dial tcp", "timeout"}, GhErrorKind::offline},
    };
    for (const auto& group : groups) {
        for (auto t : group.texts) {
            if (!t.empty() && lower.find(t) != std::string::npos) return {group.kind, {}};
        }
    }
    for (auto line : split_lines(text)) {
        line = trim(line);
        // Hidden characters go before the cut, so they don't use up the 300.
        if (!line.empty()) return {GhErrorKind::failed, first_chars(without_hidden(line), 300)};
    }
    return {GhErrorKind::failed, "it stopped without saying why"};
}

} // namespace wyvel::running
