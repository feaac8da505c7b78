#include "app/install/laravel_installer.hpp"

#include "core/base/utf8.hpp"
#include "core/running/command.hpp"

#include <deque>

namespace wyvel::app {

std::string last_lines(std::string_view output, std::size_t count) {
    const std::string text = utf8_lossy(output);
    std::deque<std::string> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (lines.size() > count) lines.pop_front();
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

std::expected<std::string, std::string> install_laravel_installer(const std::filesystem::path& bin) {
    platform::SpawnRequest composer;
    composer.program = (bin / "composer").string();
    composer.args = {"global", "require", "laravel/installer", "--no-interaction"};
    auto ran = running::run_command_with_timeout(composer, std::chrono::minutes(10), std::size_t(8) << 20);
    if (!ran) return std::unexpected(ran.error().message());
    if (ran->status != 0) return std::unexpected(last_lines(ran->stderr_bytes, 4));
    return std::string("Installed");
}

} // namespace wyvel::app
