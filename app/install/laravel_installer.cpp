#include "app/install/laravel_installer.hpp"

#include "core/base/utf8.hpp"
#include "core/running/command.hpp"
#include "core/running/command_output.hpp"

namespace wyvel::app {

std::expected<std::string, std::string> install_laravel_installer(const std::filesystem::path& bin) {
    platform::SpawnRequest composer;
    composer.program = (bin / "composer").string();
    composer.args = {"global", "require", "laravel/installer", "--no-interaction"};
    // Composer wraps its error box at the width, cutting the message.
    composer.env = {{"COLUMNS", "1000"}};
    auto ran = running::run_command_with_timeout(composer, std::chrono::minutes(10), std::size_t(8) << 20);
    if (!ran) return std::unexpected(ran.error().message());
    if (ran->status == 0) return std::string("Installed");
    // Composer's last lines are its usage line; its own message is in the box above it.
    if (auto said = running::console_error_line(ran->stderr_bytes)) return std::unexpected(std::move(*said));
    return std::unexpected(running::last_lines(utf8_lossy(ran->stderr_bytes), 4));
}

} // namespace wyvel::app
