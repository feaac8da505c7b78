#include "app/windows/panels_state.hpp"

#include "core/base/log.hpp"
#include "core/config/bounded_file.hpp"
#include "core/platform/files.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdlib>

namespace wyvel::app {
namespace fs = std::filesystem;

std::optional<fs::path> app_config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / app_id;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return fs::path(home) / ".config" / app_id;
}

Panels::Panels(std::optional<fs::path> path) : path_(std::move(path)) {
    if (!path_) return;
    if (auto text = config::read_file_bounded(*path_, 16u << 20)) layout_ = parse_panels_layout(*text);
}

PanelsLayout Panels::current() const {
    std::lock_guard lock(lock_);
    return layout_;
}

PanelsLayout Panels::replace(const PanelsLayout& incoming) {
    std::lock_guard lock(lock_);
    layout_ = merge_panels_layout(layout_, incoming);
    return layout_;
}

void Panels::set_main(std::optional<Rect> rect) {
    std::lock_guard lock(lock_);
    layout_.main = rect;
}

void Panels::set_floating_rect(const std::string& id, Rect rect) {
    std::lock_guard lock(lock_);
    for (auto& f : layout_.floating)
        if (f.id == id) {
            f.rect = rect;
            return;
        }
}

void Panels::remove_floating(const std::string& id) {
    std::lock_guard lock(lock_);
    std::erase_if(layout_.floating, [&](const Floating& f) { return f.id == id; });
}

void Panels::save() const {
    if (!path_) return;
    const std::string text = layout_file_text(current());
    std::error_code ec;
    fs::create_directories(path_->parent_path(), ec);
    if (ec) {
        log::warn("quenlo_app", fmt::format("couldn't create {}: {}", path_->parent_path().string(), ec.message()));
        return;
    }
    if (auto written = platform::write_atomically(*path_, text, 0600); !written)
        log::warn("quenlo_app", fmt::format("couldn't save the panels layout: {}", written.error().message()));
}

namespace {

// The flag is cleared before the save reads the layout, so a change during the write saves again.
asio::awaitable<void> delayed_save(Panels* panels, std::atomic<bool>* pending) {
    co_await sleep_for(panels->save_delay);
    pending->store(false);
    auto work = [panels] { panels->save(); };
    (void)co_await run_blocking(std::move(work));
}

} // namespace

void Panels::schedule_save(asio::any_io_executor executor) {
    if (save_pending_.exchange(true)) return;
    asio::co_spawn(executor, delayed_save(this, &save_pending_), asio::detached);
}

} // namespace wyvel::app
