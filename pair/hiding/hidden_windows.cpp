#include "pair/hiding/hidden_windows.hpp"

#include "core/base/log.hpp"
#include "pair/hiding/window_survey.hpp"

namespace wyvel::pair_helper {

namespace {

constexpr std::string_view log_target = "wyvel_pair::call";

// The capture's windows while a whole screen with a known place is shared; none otherwise.
std::optional<std::vector<VisibleWindow>> shared_screen_windows(Call& call) {
    if (!is_sharing(call) || !call.share.running || call.share.one_window) return std::nullopt;
    std::lock_guard hold(call.capture_status->lock);
    if (!call.capture_status->area) return std::nullopt;
    return call.capture_status->windows;
}

void stop_picking(Call& call) {
    call.picking = false;
    call.window.post(window_command::PickWindow{false});
    call.reports.send(from_helper::PickingWindow{false});
}

} // namespace

void set_hidden_apps(Call& call, const to_helper::Hidden& hidden) {
    {
        std::lock_guard hold(call.hiding->lock);
        call.hiding->hidden_apps = hidden.apps;
        call.hiding->hide_own = hidden.wyvel;
    }
    refresh_hidden_windows(call);
}

void set_window_overrides(Call& call, const to_helper::Windows& windows) {
    {
        std::lock_guard hold(call.hiding->lock);
        call.hiding->overrides.shown = {windows.shown.begin(), windows.shown.end()};
        call.hiding->overrides.hidden = {windows.hidden.begin(), windows.hidden.end()};
    }
    // Windows the host decided on keep their chips even once their app is no longer hidden.
    call.recheck_windows.insert(windows.shown.begin(), windows.shown.end());
    call.recheck_windows.insert(windows.hidden.begin(), windows.hidden.end());
    refresh_hidden_windows(call);
}

void refresh_hidden_windows(Call& call) {
    auto windows = shared_screen_windows(call);
    std::optional<WindowsView> view;
    if (windows) {
        std::optional<SharedArea> area;
        {
            std::lock_guard hold(call.capture_status->lock);
            area = call.capture_status->area;
        }
        WindowsView next;
        next.entries = *windows;
        {
            std::lock_guard hold(call.hiding->lock);
            next.overrides = call.hiding->overrides;
        }
        next.recheck = call.recheck_windows;
        next.area = *area;
        view = std::move(next);
    } else {
        call.recheck_windows.clear();
    }
    if (auto changed = hidden_windows_changed(windows, call.hidden_by_settings))
        call.reports.send(from_helper::HiddenBySettings{std::move(*changed)});
    if (view != call.windows_view) {
        call.windows_view = view;
        call.window.post(window_command::ShowWindows{view});
    }
    if (call.picking && !view) stop_picking(call);
}

void pick_window(Call& call, bool on) {
    if (!on) {
        if (call.picking) stop_picking(call);
        return;
    }
    refresh_hidden_windows(call);
    if (!call.windows_view) {
        if (is_sharing(call) && call.share.one_window) notify_user(call, "You're sharing one window, so there's no other window to hide.");
        call.reports.send(from_helper::PickingWindow{false});
        return;
    }
    call.picking = true;
    std::size_t covering = 0;
    for (const auto& window : call.windows_view->entries)
        if (window.opaque) ++covering;
    log::info(log_target, "picking a window to hide", {{"windows", call.windows_view->entries.size()}, {"covering", covering}});
    if (covering == 0) log::warn(log_target, "no window can be picked: the window list has no other app's windows");
    call.window.post(window_command::PickWindow{true});
    call.reports.send(from_helper::PickingWindow{true});
}

void window_picked(Call& call, std::uint64_t id, std::uint8_t outcome) {
    if (outcome != pick_cancelled) {
        log::info(log_target, "a window hidden from the call", {{"id", id}});
        call.reports.send(from_helper::Window{id, false, outcome == 1});
    }
    stop_picking(call);
}

} // namespace wyvel::pair_helper
