#include "cli/text/terminal_text.hpp"

#include "core/platform/files.hpp"
#include "core/base/text/text_helpers.hpp"

#include <fmt/format.h>

#include <unistd.h>

namespace wyvel::cli {

std::string reveal_hidden_chars(std::string_view text) {
    return escape_hidden_and_control(
        text, [](char32_t code) { return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code)); });
}

std::string escape_control_chars(std::string_view text) { return escape_for_message(text); }

std::string escape_terminal_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t end = 0; end <= text.size(); ++end) {
        if (end < text.size() && text[end] != '\n' && text[end] != '\t') continue;
        out += escape_control_chars(text.substr(start, end - start));
        if (end < text.size()) out += text[end];
        start = end + 1;
    }
    return out;
}

std::string escape_output_line(std::string_view line) {
    std::string out;
    for (std::size_t start = 0;;) {
        const auto tab = line.find('\t', start);
        std::string piece(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        std::erase(piece, '\r');
        out += escape_control_chars(piece);
        if (tab == std::string_view::npos) return out;
        out += '\t';
        start = tab + 1;
    }
}

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool is_yes_answer(std::string_view answer) {
    const std::string lower = ascii_lower(trim_white(answer));
    return lower == "y" || lower == "yes";
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

asio::awaitable<client::ClientResult<bool>> read_yes_no(Console console, std::function<void()> ask) {
    auto line = co_await console.read_line(std::move(ask));
    if (!line) co_return std::unexpected(std::move(line.error()));
    co_return *line && is_yes_answer(**line);
}

std::string stdin_read_error(std::string_view cause) {
    return fmt::format("Couldn't read your answer from standard input: {}.", cause);
}

std::filesystem::path expand_home(const std::string& text) { return platform::expand_home_prefix(text); }

std::string terminal_wording(std::string text) {
    static constexpr std::pair<std::string_view, std::string_view> screens[] = {
        {"Mail isn't running. Start it on the Services screen.", "Mail isn't running. Start it with `wyvel service start mail`."},
        {"look at its log on the Services screen", "look at its log with `wyvel logs service:mail`"},
        {"start Mail again on the Services screen", "start it again with `wyvel service start mail`"},
    };
    for (const auto& [screen, command] : screens)
        for (auto at = text.find(screen); at != std::string::npos; at = text.find(screen, at + command.size()))
            text.replace(at, screen.size(), command);
    return text;
}

} // namespace wyvel::cli
