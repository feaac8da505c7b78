#include "pair/windows/window_thread.hpp"

#include "core/base/log.hpp"
#include "pair/windows/host_panels.hpp"
#include "pair/control/overlay_windows.hpp"
#include "pair/camera/cameras_window.hpp"
#include "pair/windows/ui_font.hpp"
#include "pair/control/viewer_input.hpp"
#include "pair/hiding/window_chips.hpp"
#include "pair/hiding/window_picker.hpp"

#include <SDL2/SDL.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <optional>

namespace wyvel::pair_helper {

struct WindowQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<WindowCommand> commands;
    bool ended = false;
    bool video = false;  // SDL's window system is up: wake it through its own queue
    std::uint32_t wake_event = 0;
    std::shared_ptr<RemotePicture> picture = std::make_shared<RemotePicture>();
};

namespace {

constexpr std::string_view log_target = "wyvel_pair::window";
constexpr std::uint32_t background = 0x141820;
constexpr std::uint32_t code_colour = 0xF1F4F7;
// Far more commands than a call produces between two turns of the loop; past it the window
// thread is stuck and more would only grow memory.
constexpr std::size_t command_bound = 4096;

struct Viewer {
    SDL_Window* window = nullptr;
    std::uint64_t painted = 0;
    std::string title;
    ViewerPlace place;
    bool leave_on_close = false;
};

struct WindowState {
    std::shared_ptr<WindowQueue> queue;
    std::shared_ptr<UiFont> font;
    std::map<PeerId, Viewer> viewers;
    std::string code;
    std::optional<WindowsView> windows_view;
    std::shared_ptr<HostPanels> panels;
    WindowChips chips;
    WindowPicker picker;
    bool quit = false;
    WindowReport report = [](WindowEvent) {};
    ViewerInputState input;
    OverlaySetHandle overlays;
    bool no_overlays = false;  // the display can't have them; don't ask again
    CamerasWindow cameras;
};

// The host's chips and picker get their display connection on first use.
HostPanels* host_panels(WindowState& state) {
    if (!state.panels && state.queue->video) state.panels = open_host_panels();
    return state.panels.get();
}

std::string viewer_title(const WindowState& state, const Viewer& viewer) {
    return state.input.control ? viewer.title + ": you have control" : viewer.title;
}

void set_cursor(bool crosshair) {
    static SDL_Cursor* cross = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    static SDL_Cursor* arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (SDL_Cursor* cursor = crosshair ? cross : arrow) SDL_SetCursor(cursor);
}

// Overlays are made on first use; a display without them just shows none.
OverlaySet* overlays(WindowState& state) {
    if (!state.overlays && !state.no_overlays) {
        state.overlays = make_overlay_set(state.font);
        state.no_overlays = !state.overlays;
    }
    return state.overlays.get();
}

// The picture fitted into the window with its proportions kept, centred, on the background.
void paint_viewer(WindowState& state, Viewer& viewer) {
    SDL_Surface* surface = SDL_GetWindowSurface(viewer.window);
    if (!surface || surface->w == 0 || surface->h == 0) return;
    SDL_FillRect(surface, nullptr, background);
    auto& picture = *state.queue->picture;
    {
        std::lock_guard hold(picture.lock);
        if (picture.width > 0 && picture.height > 0) {
            SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
                picture.pixels.data(), picture.width, picture.height, 32, picture.width * 4, SDL_PIXELFORMAT_RGB888);
            if (source) {
                const double scale = std::min(static_cast<double>(surface->w) / picture.width,
                                              static_cast<double>(surface->h) / picture.height);
                SDL_Rect place;
                place.w = std::max(1, static_cast<int>(picture.width * scale));
                place.h = std::max(1, static_cast<int>(picture.height * scale));
                place.x = (surface->w - place.w) / 2;
                place.y = (surface->h - place.h) / 2;
                SDL_BlitScaled(source, nullptr, surface, &place);
                viewer.place = ViewerPlace{place.x, place.y, place.w, place.h, true};
                SDL_FreeSurface(source);
            }
            viewer.painted = picture.serial;
        }
    }
    if (state.font && !state.code.empty() && surface->format->BytesPerPixel == 4) {
        SDL_LockSurface(surface);
        const int pitch = surface->pitch / 4;
        auto* pixels = static_cast<std::uint32_t*>(surface->pixels);
        const unsigned size = 16;
        const int width = text_width(*state.font, size, state.code);
        const int x = std::max(8, surface->w - width - 12);
        const int y = surface->h - 12;
        for (int row = y - 20; row < y + 6; ++row)
            for (int col = x - 6; col < x + width + 6; ++col)
                if (row >= 0 && row < surface->h && col >= 0 && col < surface->w)
                    pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(pitch) + static_cast<std::size_t>(col)] = background;
        draw_text(*state.font, size, pixels, surface->w, surface->h, pitch, x, y, state.code, code_colour);
        SDL_UnlockSurface(surface);
    }
    SDL_UpdateWindowSurface(viewer.window);
}

void paint_all(WindowState& state) {
    for (auto& [peer, viewer] : state.viewers) paint_viewer(state, viewer);
}

void handle_command(WindowState& state, WindowCommand command) {
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, window_command::Quit>) {
                state.quit = true;
            } else if constexpr (std::is_same_v<T, window_command::OpenViewer>) {
                if (!state.queue->video) return;
                auto& viewer = state.viewers[c.peer];
                viewer.title = c.title;
                viewer.leave_on_close = c.leave_on_close;
                if (viewer.window) {
                    SDL_SetWindowTitle(viewer.window, viewer_title(state, viewer).c_str());
                    return;
                }
                viewer.window = SDL_CreateWindow(viewer_title(state, viewer).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 800,
                                                 SDL_WINDOW_RESIZABLE);
                if (!viewer.window) {
                    log::warn(log_target, "couldn't open the viewer", {{"error", SDL_GetError()}});
                    state.viewers.erase(c.peer);
                    return;
                }
                SDL_SetWindowMinimumSize(viewer.window, 480, 300);
                if (state.input.control) SDL_SetWindowKeyboardGrab(viewer.window, SDL_TRUE);
                paint_viewer(state, viewer);
            } else if constexpr (std::is_same_v<T, window_command::CloseViewer>) {
                auto found = state.viewers.find(c.peer);
                if (found == state.viewers.end()) return;
                if (found->second.window) SDL_DestroyWindow(found->second.window);
                state.viewers.erase(found);
            } else if constexpr (std::is_same_v<T, window_command::ShowWindows>) {
                state.windows_view = std::move(c.view);
                if (state.windows_view || state.panels) update_window_chips(state.chips, host_panels(state), state.windows_view, state.font.get());
            } else if constexpr (std::is_same_v<T, window_command::PickWindow>) {
                if (c.on) start_picking(state.picker, host_panels(state), state.chips.share_picking);
                else stop_picking(state.picker, state.panels.get());
            } else if constexpr (std::is_same_v<T, window_command::SetReports>) {
                state.report = std::move(c.send);
            } else if constexpr (std::is_same_v<T, window_command::RefreshCameras>) {
                if (state.queue->video) refresh_cameras_window(state.cameras, state.font.get());
            } else if constexpr (std::is_same_v<T, window_command::ShowCode>) {
                state.code = c.text;
                paint_all(state);
            } else if constexpr (std::is_same_v<T, window_command::ControlView>) {
                state.input.control = c.on;
                state.input.held = {};
                for (auto& [peer, viewer] : state.viewers) {
                    SDL_SetWindowTitle(viewer.window, viewer_title(state, viewer).c_str());
                    // The desktop's own shortcuts would act on the viewer, not reach the shown screen.
                    SDL_SetWindowKeyboardGrab(viewer.window, c.on ? SDL_TRUE : SDL_FALSE);
                    if (c.on) SDL_RaiseWindow(viewer.window);
                }
            } else if constexpr (std::is_same_v<T, window_command::DrawingMode>) {
                state.input.drawing = c.on;
                end_stroke(state.input, state.report);
                if (!state.viewers.empty()) set_cursor(c.on);
                if (c.on)
                    for (auto& [peer, viewer] : state.viewers) SDL_RaiseWindow(viewer.window);
            } else if constexpr (std::is_same_v<T, window_command::ControlFrame>) {
                if (auto* set = overlays(state)) update_control_frame(*set, c.area);
            } else if constexpr (std::is_same_v<T, window_command::SharingFrame>) {
                if (auto* set = overlays(state)) update_sharing_frame(*set, c.on, c.area);
            } else if constexpr (std::is_same_v<T, window_command::GuestPointer>) {
                if (auto* set = overlays(state)) update_guest_pointer(*set, c.name, c.x, c.y);
            } else if constexpr (std::is_same_v<T, window_command::MarksLayer>) {
                if (auto* set = overlays(state)) update_marks_layer(*set, c.area, c.strokes);
            } else {
                for (auto& [peer, viewer] : state.viewers)
                    if (viewer.painted != state.queue->picture->serial) paint_viewer(state, viewer);
            }
        },
        command);
}

Viewer* viewer_of(WindowState& state, std::uint32_t window_id) {
    for (auto& [peer, viewer] : state.viewers)
        if (window_id == 0 || SDL_GetWindowID(viewer.window) == window_id) return &viewer;
    return nullptr;
}

std::optional<std::uint32_t> input_window(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN: return event.key.windowID;
    case SDL_TEXTINPUT: return event.text.windowID;
    case SDL_MOUSEMOTION: return event.motion.windowID;
    case SDL_MOUSEWHEEL: return event.wheel.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return event.button.windowID;
    default: return std::nullopt;
    }
}

void handle_sdl_event(WindowState& state, const SDL_Event& event) {
    if (auto window_id = input_window(event)) {
        if (auto* viewer = viewer_of(state, *window_id)) handle_viewer_event(state.input, viewer->place, event, state.report);
        return;
    }
    if (event.type != SDL_WINDOWEVENT) return;
    if (cameras_window_event(state.cameras, event, state.font.get())) return;
    if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        // A guest closing the viewer leaves the call; otherwise it is only removed and a later
        // request opens it again.
        std::erase_if(state.viewers, [&](auto& entry) {
            if (SDL_GetWindowID(entry.second.window) != event.window.windowID) return false;
            if (entry.second.leave_on_close) {
                state.report(window_event::LeaveCall{});
                return false;
            }
            SDL_DestroyWindow(entry.second.window);
            return true;
        });
        return;
    }
    if (event.window.event != SDL_WINDOWEVENT_EXPOSED && event.window.event != SDL_WINDOWEVENT_SIZE_CHANGED) return;
    for (auto& [peer, viewer] : state.viewers)
        if (SDL_GetWindowID(viewer.window) == event.window.windowID) paint_viewer(state, viewer);
}

std::deque<WindowCommand> take_commands(WindowQueue& queue) {
    std::lock_guard hold(queue.lock);
    return std::exchange(queue.commands, {});
}

} // namespace

void WindowProxy::post(WindowCommand command) const {
    if (!queue_) return;
    {
        std::lock_guard hold(queue_->lock);
        if (queue_->ended || queue_->commands.size() >= command_bound) return;
        // Only the newest picture matters; one pending wake for it is enough.
        const bool repaint = std::holds_alternative<window_command::NewPicture>(command) ||
                             std::holds_alternative<window_command::RefreshCameras>(command);
        if (repaint && !queue_->commands.empty() && queue_->commands.back().index() == command.index()) return;
        // Marks change with every piece of a stroke; the layer is painted only from the newest.
        if (std::holds_alternative<window_command::MarksLayer>(command) && !queue_->commands.empty() &&
            std::holds_alternative<window_command::MarksLayer>(queue_->commands.back())) {
            queue_->commands.back() = std::move(command);
            return;
        }
        queue_->commands.push_back(std::move(command));
    }
    queue_->wake.notify_one();
    if (queue_->video) {
        SDL_Event event{};
        event.type = queue_->wake_event;
        SDL_PushEvent(&event);
    }
}

const std::shared_ptr<RemotePicture>& WindowProxy::picture() const { return queue_->picture; }

void set_window_kit_hints() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_GRAB_KEYBOARD, "1");
    // A window painted through a texture is made again, under a new X id, at its first paint;
    // the window manager and anything that found the window by its title would lose it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

WindowThread make_window_thread() {
    auto queue = std::make_shared<WindowQueue>();
    set_window_kit_hints();
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
        queue->wake_event = SDL_RegisterEvents(1);
        queue->video = queue->wake_event != static_cast<std::uint32_t>(-1);
    } else {
        log::debug(log_target, "no window system, so no windows", {{"error", SDL_GetError()}});
    }
    return WindowThread{WindowProxy(queue), queue};
}

void run_window_thread(const WindowThread& thread) {
    WindowState state;
    state.queue = thread.queue;
    state.font = load_ui_font();
    auto& queue = *thread.queue;
    while (!state.quit) {
        if (queue.video) {
            SDL_Event event;
            // The host's own small windows are polled, often enough to follow the pointer.
            const bool panels = state.panels && has_panels(*state.panels);
            if (SDL_WaitEventTimeout(&event, panels ? 20 : 200)) {
                do handle_sdl_event(state, event);
                while (SDL_PollEvent(&event));
                // At most one pointer move per batch of events reaches the controlled screen.
                send_pending_move(state.input, state.report);
            }
        } else {
            std::unique_lock hold(queue.lock);
            queue.wake.wait_for(hold, std::chrono::milliseconds(200), [&] { return !queue.commands.empty(); });
        }
        if (state.panels)
            for (const auto& event : poll_panels(*state.panels))
                if (!picker_event(state.picker, state.panels.get(), event, state.windows_view, state.font.get(), state.report))
                    chip_event(state.chips, event, state.font.get(), state.report);
        for (auto& command : take_commands(queue)) {
            handle_command(state, std::move(command));
            if (state.quit) break;
        }
    }
    {
        std::lock_guard hold(queue.lock);
        queue.ended = true;
    }
    for (auto& [peer, viewer] : state.viewers)
        if (viewer.window) SDL_DestroyWindow(viewer.window);
    close_cameras_window(state.cameras);
    if (queue.video) SDL_Quit();
}

} // namespace wyvel::pair_helper
