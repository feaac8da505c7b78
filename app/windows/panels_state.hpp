#pragma once
// The app's one copy of the panels layout, its file and its delayed save.

#include "app/windows/panels_layout.hpp"
#include "core/base/runtime.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

namespace wyvel::app {

// The app's configuration folder: $XDG_CONFIG_HOME (absolute) or ~/.config, joined with the app id.
std::optional<std::filesystem::path> app_config_dir();
inline constexpr std::string_view app_id = "com.quenlo.app";

class Panels {
public:
    // Reads `path` (layout.json); nothing makes a layout that is never saved.
    explicit Panels(std::optional<std::filesystem::path> path);

    PanelsLayout current() const;
    // Merges an incoming layout into the stored one; the stored result.
    PanelsLayout replace(const PanelsLayout& incoming);
    void set_main(std::optional<Rect> rect);
    void set_floating_rect(const std::string& id, Rect rect);
    void remove_floating(const std::string& id);

    // Writes layout.json now. Problems are logged.
    void save() const;
    // Saves once, `delay` after the first change of a burst.
    void schedule_save(asio::any_io_executor executor);

    std::atomic<bool> quitting{false};
    std::chrono::milliseconds save_delay{400};

private:
    std::optional<std::filesystem::path> path_;
    mutable std::mutex lock_;
    PanelsLayout layout_;
    std::atomic<bool> save_pending_{false};
};

} // namespace wyvel::app
