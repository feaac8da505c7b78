/*
 * Turns what a command is given, such as typed arguments, an environment variable or the bytes
 * behind a descriptor, into checked values. Parsing, path and reading failures come back as a
 * failed Result with a message, while a missing socket or a mismatch is just nothing or false.
 * path_in_site leaves the comparing to below and joins the components it returns. read_text_file
 * finds and opens the file, lets read_utf8_to_end collect and check the bytes, and puts the file's
 * name in front of either one's error. No state is kept between calls.
 */
#include "cli/command_helpers.hpp"

#include "core/base/text/text_helpers.hpp"
#include "core/base/utf8.hpp"
#include "core/platform/unique_fd.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <optional>
#include <system_error>

namespace wyvel::cli {
namespace fs = std::filesystem;
namespace {

// Folds only A to Z, whatever the locale, so bytes outside ASCII have to be identical. The size
// check also keeps b[i] in range.
bool same_ascii_case_blind(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The components of `path` below `folder`, both taken lexically; nothing when it isn't below.
std::optional<std::vector<std::string>> below(const fs::path& current_dir, const fs::path& folder,
                                              const fs::path& argument) {
    // Joining with an absolute argument drops current_dir. Normalizing folds "..", so "../x.php"
    // typed in /s/shop/app becomes /s/shop/x.php before anything is compared.
    fs::path full = (current_dir / argument).lexically_normal();
    fs::path base = folder.lexically_normal();
    // Whole components are compared, not characters, so /s/shop2 isn't below /s/shop. Empty ones,
    // left by a trailing "/", are dropped on both sides so that /s/shop/ equals /s/shop.
    std::vector<std::string> parts;
    for (const auto& part : full)
        if (!part.empty()) parts.push_back(part.string());
    std::vector<std::string> base_parts;
    for (const auto& part : base)
        if (!part.empty()) base_parts.push_back(part.string());
    if (parts.size() < base_parts.size()) return std::nullopt;
    for (std::size_t i = 0; i < base_parts.size(); ++i)
        if (parts[i] != base_parts[i]) return std::nullopt;
    // When both paths are the same folder this is an empty list, not nullopt; path_in_site relies
    // on that to tell the folder itself from a path outside it.
    return std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(base_parts.size()), parts.end());
}

} // namespace

Result<nlohmann::ordered_json> parse_header_arg(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return fail(fmt::format("{} isn't a header. Write it as Name: value", text));
    nlohmann::ordered_json header;
    header["name"] = std::string(trim_white(text.substr(0, colon)));
    header["value"] = std::string(trim_white(text.substr(colon + 1)));
    return header;
}

Result<std::string> path_in_site(const fs::path& current_dir, const fs::path& site_folder, const std::string& argument) {
    auto parts = below(current_dir, site_folder, argument);
    if (!parts) {
        // canonical needs folders that exist. With the error_code overloads a missing one doesn't
        // throw; it merely leaves the first answer standing. The argument itself isn't resolved,
        // so it may name a file that doesn't exist.
        std::error_code a, b;
        fs::path real_dir = fs::canonical(current_dir, a);
        fs::path real_folder = fs::canonical(site_folder, b);
        if (!a && !b) parts = below(real_dir, real_folder, argument);
    }
    if (!parts) return fail(fmt::format("{} isn't in the site's folder, {}.", argument, site_folder.string()));
    // A trailing "/" leaves an empty last component behind lexically_normal.
    while (!parts->empty() && parts->back().empty()) parts->pop_back();
    if (parts->empty())
        return fail(fmt::format("{} is the site's folder itself. Pass --all for every change in it.", argument));
    std::string joined;
    for (const auto& part : *parts) {
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return joined;
}

bool matches_id_or_name(std::string_view wanted, const nlohmann::json& element) {
    if (!element.is_object()) return false;
    auto id = element.find("id");
    // The type is tested before get_ref, which throws on a mismatch; a numeric id or a null name
    // simply doesn't match.
    if (id != element.end() && id->is_string() && id->get_ref<const std::string&>() == wanted) return true;
    auto name = element.find("name");
    return name != element.end() && name->is_string() &&
           same_ascii_case_blind(name->get_ref<const std::string&>(), wanted);
}

std::vector<std::string> usage_lines(std::string_view usage, bool drop_subcommand_line) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "<=" lets a text ending in a newline yield one last empty line: "a\n" gives "a" and "". An
    // empty text gives a single empty line.
    while (start <= usage.size()) {
        auto end = usage.find('\n', start);
        std::string_view line = usage.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_white(line);
        constexpr std::string_view marker = " <COMMAND>";
        // Trimming has already removed the marker's leading space from a line that is only
        // "<COMMAND>", so that line is kept.
        bool bare_subcommand = line.size() > 9 && line.ends_with(marker);
        if (!(drop_subcommand_line && bare_subcommand)) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::optional<std::string> ssh_auth_sock() {
    // Another text would name another socket, once the bytes JSON can't carry are replaced.
    const char* sock = std::getenv("SSH_AUTH_SOCK");
    if (!sock || !*sock || !is_utf8(sock)) return std::nullopt;
    return std::string(sock);
}

std::string_view process_state_label(supervisor::ProcessState state) {
    switch (state) {
    case supervisor::ProcessState::running: return "Running";
    case supervisor::ProcessState::starting: return "Starting";
    case supervisor::ProcessState::stopped: return "Stopped";
    case supervisor::ProcessState::failed: return "Failed";
    }
    // Reached only by a value outside the four enumerators.
    return "Stopped";
}

// Leaves `fd` open for the caller. After a read error the text gathered so far is discarded.
Result<std::string> read_utf8_to_end(int fd) {
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any bytes came, so it is tried again.
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Checked once over the whole text, as a character may be split between two reads and neither
    // buffer would then be valid alone.
    if (!is_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

Result<std::string> read_text_file(const fs::path& current_dir, const std::string& file) {
    auto failed = [&file](std::string_view reason) { return fail(fmt::format("Couldn't read {}: {}", file, reason)); };
    // Joined to current_dir, an empty name would mean that folder itself, so it is reported as no
    // such file instead.
    if (file.empty()) return failed(std::strerror(ENOENT));
    const fs::path path = fs::path(file).is_relative() ? current_dir / file : fs::path(file);
    // A folder opens but can't be read: its read error is the reason, not an empty text.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(std::strerror(errno));
    const platform::UniqueFd owned(fd);
    auto text = read_utf8_to_end(fd);
    if (!text) return failed(text.error().message());
    return text;
}

} // namespace wyvel::cli
