#include "core/sites/folders/env_file.hpp"

#include "core/project/file/plain_file.hpp"
#include "core/project/text_helpers.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::sites {
namespace {

using project::trim_white;

// The lines of `text` split at line feeds; a final line feed makes no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string parse_value(std::string_view raw) {
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
        const char quote = raw.front();
        raw.remove_prefix(1);
        return std::string(raw.substr(0, raw.find(quote)));
    }
    return std::string(trim_white(raw.substr(0, raw.find(" #"))));
}

// Whether the line assigns `name`, possibly commented out: leading "#"s, then white space.
bool assigns(std::string_view line, std::string_view name) {
    line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
    auto rest = trim_white(line);
    if (rest.empty()) return false;
    line.remove_prefix(static_cast<std::size_t>(rest.data() - line.data()));
    return line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=';
}

bool same_host(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

std::vector<std::pair<std::string, std::string>> parse_env_assignments(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> assignments;
    for (auto line : split_lines(text)) {
        line = trim_white(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.size() >= 7 && line.starts_with("export ")) line.remove_prefix(7);
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto name = trim_white(line.substr(0, eq));
        assignments.emplace_back(std::string(name), parse_value(trim_white(line.substr(eq + 1))));
    }
    return assignments;
}

EnvMap parse_env_text(std::string_view text) {
    EnvMap vars;
    for (auto& [name, value] : parse_env_assignments(text)) vars.emplace(std::move(name), std::move(value));
    return vars;
}

std::vector<std::string> missing_env_keys(std::string_view env_text, std::string_view example_text) {
    const auto present = parse_env_text(env_text);
    std::vector<std::string> missing;
    for (auto& [name, value] : parse_env_assignments(example_text)) {
        if (!present.contains(name) && std::ranges::find(missing, name) == missing.end()) missing.push_back(name);
    }
    return missing;
}

std::string set_env_values(std::string_view text, const EnvValues& pairs) {
    // Each line keeps its own ending; new lines, and a last line that had none, take the ending
    // of the last line that has one.
    struct Line {
        std::string text;
        std::string_view ending;
    };
    std::vector<Line> lines;
    std::string_view fallback = "\n";
    for (auto line : split_lines(text)) {
        const bool ended = line.data() + line.size() < text.data() + text.size();
        std::string_view ending;
        if (ended && line.ends_with('\r')) {
            line.remove_suffix(1);
            ending = "\r\n";
        } else if (ended) {
            ending = "\n";
        }
        if (!ending.empty()) fallback = ending;
        lines.push_back({std::string(line), ending});
    }
    for (const auto& [name, value] : pairs) {
        auto line = name + "=" + value;
        auto found = std::ranges::find_if(lines, [&](const Line& old) { return assigns(old.text, name); });
        if (found != lines.end()) {
            found->text = std::move(line);
        } else {
            lines.push_back({std::move(line), {}});
        }
    }
    std::string out;
    for (const auto& line : lines) {
        out += line.text;
        out += line.ending.empty() ? fallback : line.ending;
    }
    return out;
}

EnvValues mail_env_values(std::uint16_t smtp_port, std::string_view site) {
    return {{"MAIL_MAILER", "smtp"},          {"MAIL_HOST", "127.0.0.1"}, {"MAIL_PORT", std::to_string(smtp_port)},
            {"MAIL_USERNAME", std::string(site)}, {"MAIL_PASSWORD", "null"},  {"MAIL_SCHEME", "null"}};
}

std::string env_quote_value(std::string_view value) {
    auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_';
    };
    if (std::ranges::all_of(value, plain)) return std::string(value);
    return "\"" + std::string(value) + "\"";
}

std::optional<std::string> replace_app_url_host(std::string_view text, std::string_view old_host,
                                                std::string_view new_host) {
    constexpr std::string_view key = "APP_URL=";
    constexpr std::string_view host_ends = " \"#'/:?\t\n\v\f\r";
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const auto lead = line.find_first_not_of(" \t\v\f\r");
        if (lead != std::string_view::npos && line.substr(lead).starts_with(key)) {
            auto value = line.substr(lead + key.size());
            value.remove_prefix(std::min(value.find_first_not_of("'\""), value.size()));
            const auto scheme = value.find("://");
            if (scheme == std::string_view::npos) return std::nullopt;
            auto host = value.substr(scheme + 3);
            host = host.substr(0, host.find_first_of(host_ends));
            if (host.empty() || !same_host(host, old_host)) return std::nullopt;
            const auto at = static_cast<std::size_t>(host.data() - text.data());
            std::string out(text);
            out.replace(at, host.size(), new_host);
            return out;
        }
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

bool rewrite_env_app_url(const std::filesystem::path& folder, std::string_view old_host, std::string_view new_host) {
    auto change = [&](std::optional<std::string_view> text) -> std::optional<std::string> {
        if (!text || !project::valid_utf8(*text)) return std::nullopt;
        return replace_app_url_host(*text, old_host, new_host);
    };
    auto written = project::rewrite_plain_file(folder, ".env", max_env_file_bytes, change);
    return written && *written;
}

Status update_env_file(const std::filesystem::path& folder, const EnvValues& pairs) {
    const auto path = folder / ".env";
    bool utf8 = true;
    auto change = [&](std::optional<std::string_view> old) -> std::optional<std::string> {
        const std::string_view text = old.value_or("");
        if (!project::valid_utf8(text)) {
            utf8 = false;
            return std::nullopt;
        }
        auto after = set_env_values(text, pairs);
        // Nothing to change: leave the file (and its time, which dev servers watch) alone.
        if (old && after == text) return std::nullopt;
        return after;
    };
    auto written = project::rewrite_plain_file(folder, ".env", max_env_file_bytes, change);
    if (!utf8) {
        return fail(fmt::format("{} isn't UTF-8 text, so Quenlo left it as it is. Save it as UTF-8, then try again.",
                                path.string()));
    }
    if (written) return {};
    using Kind = project::RewriteError::Kind;
    switch (written.error().kind) {
    case Kind::leads_out:
        return fail(fmt::format("{} is a link to a file outside the site, so Quenlo left it as it is.", path.string()));
    case Kind::too_large:
        return fail(fmt::format("Quenlo couldn't read {} (it's larger than {} KB), so it left the file as it is.",
                                path.string(), max_env_file_bytes / 1024));
    case Kind::unreadable:
        return fail(fmt::format("Quenlo couldn't read {} ({}), so it left the file as it is.", path.string(),
                                written.error().code.message()));
    case Kind::unwritable:
        break;
    }
    const auto code = written.error().code ? written.error().code : std::make_error_code(std::errc::io_error);
    return fail(fmt::format("Quenlo couldn't write {} ({}).", path.string(), code.message()));
}

} // namespace wyvel::sites
