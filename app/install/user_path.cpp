#include "app/install/user_path.hpp"

#include "core/platform/files.hpp"
#include "core/running/command.hpp"

#include <fstream>
#include <sstream>

namespace wyvel::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view block_start = "# >>> Quenlo: its commands first >>>\n";
constexpr std::string_view block_end = "# <<< Quenlo <<<\n";

// The folder in single quotes, so no character of it means anything to the shell.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

} // namespace

bool profile_has_block(std::string_view profile) {
    const auto start = profile.find(block_start);
    return start != std::string_view::npos && profile.find(block_end, start) != std::string_view::npos;
}

std::string profile_without_block(std::string_view profile) {
    std::string out(profile);
    for (auto start = out.find(block_start); start != std::string::npos; start = out.find(block_start)) {
        const auto end = out.find(block_end, start);
        if (end == std::string::npos) break;
        out.erase(start, end + block_end.size() - start);
    }
    return out;
}

std::string profile_with_block(std::string_view profile, const fs::path& bin) {
    if (profile_has_block(profile)) return std::string(profile);
    std::string out(profile);
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += block_start;
    out += "export PATH=" + shell_quoted(bin.string()) + ":\"$PATH\"\n";
    out += block_end;
    return out;
}

std::optional<std::string> tagged_line_value(std::string_view output, std::string_view tag) {
    while (!output.empty()) {
        const auto nl = output.find('\n');
        std::string_view line = output.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(tag)) {
            auto value = trimmed(line.substr(tag.size()));
            if (value.empty()) return std::nullopt;
            return value;
        }
        if (nl == std::string_view::npos) break;
        output.remove_prefix(nl + 1);
    }
    return std::nullopt;
}

std::expected<void, std::string> update_user_path(const fs::path& home, const fs::path& bin, bool enabled) {
    if (bin.string().find_first_of("\n\r") != std::string::npos)
        return std::unexpected(std::string("Quenlo's folder has a line break in its name, so it can't go on your PATH."));
    // A ~/.profile that links into a dotfiles folder is written where it points, keeping the link.
    std::error_code resolved;
    auto profile_path = fs::weakly_canonical(home / ".profile", resolved);
    if (resolved) profile_path = home / ".profile";
    const auto current = read_text(profile_path).value_or("");
    const auto next = enabled ? profile_with_block(current, bin) : profile_without_block(current);
    auto fail = [](const std::string& what) {
        return std::unexpected("Couldn't update your PATH: " + what + ". Try again, or edit ~/.profile yourself.");
    };
    if (next != current)
        if (auto written = platform::write_atomically(profile_path, next, 0644); !written) return fail(written.error().message());
    const auto drop_in = home / ".config" / "environment.d" / "60-quenlo.conf";
    std::error_code ec;
    if (enabled) {
        const std::string text = "PATH=" + bin.string() + ":${PATH}\n";
        if (read_text(drop_in) != text) {
            fs::create_directories(drop_in.parent_path(), ec);
            if (auto written = platform::write_atomically(drop_in, text, 0644); !written) return fail(written.error().message());
        }
    } else if (fs::exists(drop_in, ec) && !fs::remove(drop_in, ec)) {
        return fail(ec.message());
    }
    return {};
}

std::expected<nlohmann::json, std::string> query_terminal_status(const fs::path& home, const fs::path& bin) {
    platform::SpawnRequest probe;
    probe.program = "bash";
    // A login shell reads ~/.profile as a new terminal would.
    probe.args = {"-lc", R"sh(printf '__PHP__%s\n' "$(command -v php)"; printf '__LARAVEL__%s\n' "$(command -v laravel)")sh"};
    probe.env = {{"HOME", home.string()}};
    probe.cwd = home.string();
    auto ran = running::run_command_with_timeout(probe, std::chrono::seconds(10), std::size_t(64) << 10);
    if (!ran) return std::unexpected("Couldn't ask a new shell which programs it finds: " + ran.error().message());
    const auto profile = read_text(home / ".profile").value_or("");
    auto php = tagged_line_value(ran->stdout_bytes, "__PHP__");
    auto laravel = tagged_line_value(ran->stdout_bytes, "__LARAVEL__");
    // Paths from `command -v` are absolute; a function or alias answer isn't a program.
    if (php && !php->starts_with('/')) php.reset();
    if (laravel && !laravel->starts_with('/')) laravel.reset();
    const bool php_is_wyvel = php && fs::path(*php).parent_path().lexically_normal() == bin.lexically_normal();
    std::string lower = laravel.value_or("");
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    nlohmann::json out = nlohmann::json::object();
    out["enabled"] = profile_has_block(profile);
    out["rc"] = "your ~/.profile";
    out["php"] = php ? nlohmann::json(*php) : nlohmann::json(nullptr);
    out["phpIsWyvel"] = php_is_wyvel;
    out["laravel"] = laravel ? nlohmann::json(*laravel) : nlohmann::json(nullptr);
    out["laravelIsComposer"] = lower.find("composer/vendor/bin/") != std::string::npos;
    return out;
}

} // namespace wyvel::app
