#include "pair/window_thread.hpp"

#include "core/base/log.hpp"
#include "pair/cameras_window.hpp"
#include "pair/ui_font.hpp"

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
};

struct WindowState {
    std::shared_ptr<WindowQueue> queue;
    std::shared_ptr<UiFont> font;
    std::map<pair::PeerId, Viewer> viewers;
    std::string code;
    bool quit = false;
    CamerasWindow cameras;
};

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
                if (viewer.window) {
                    SDL_SetWindowTitle(viewer.window, c.title.c_str());
                    return;
                }
                viewer.window = SDL_CreateWindow(c.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 800,
                                                 SDL_WINDOW_RESIZABLE);
                if (!viewer.window) {
                    log::warn(log_target, "couldn't open the viewer", {{"error", SDL_GetError()}});
                    state.viewers.erase(c.peer);
                    return;
                }
                SDL_SetWindowMinimumSize(viewer.window, 480, 300);
                paint_viewer(state, viewer);
            } else if constexpr (std::is_same_v<T, window_command::CloseViewer>) {
                auto found = state.viewers.find(c.peer);
                if (found == state.viewers.end()) return;
                if (found->second.window) SDL_DestroyWindow(found->second.window);
                state.viewers.erase(found);
            } else if constexpr (std::is_same_v<T, window_command::RefreshCameras>) {
                if (state.queue->video) refresh_cameras_window(state.cameras, state.font.get());
            } else if constexpr (std::is_same_v<T, window_command::ShowCode>) {
                state.code = c.text;
                paint_all(state);
            } else {
                for (auto& [peer, viewer] : state.viewers)
                    if (viewer.painted != state.queue->picture->serial) paint_viewer(state, viewer);
            }
        },
        command);
}

void handle_sdl_event(WindowState& state, const SDL_Event& event) {
    if (event.type != SDL_WINDOWEVENT) return;
    if (cameras_window_event(state.cameras, event, state.font.get())) return;
    if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        // Closing the viewer only removes it; a later request opens it again.
        std::erase_if(state.viewers, [&](auto& entry) {
            if (SDL_GetWindowID(entry.second.window) != event.window.windowID) return false;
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

WindowThread make_window_thread() {
    auto queue = std::make_shared<WindowQueue>();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
        queue->wake_event = SDL_RegisterEvents(1);
        queue->video = queue->wake_event != static_cast<std::uint32_t>(-1);
    } else {
        log::debug(log_target, "no window system, so no windows", {{"error", SDL_GetError()}});
    }
    return WindowThread{WindowProxy(queue), queue};
}

void run_window_thread(const WindowThread& thread) {
    WindowState state{thread.queue, load_ui_font(), {}, {}, false, {}};
    auto& queue = *thread.queue;
    while (!state.quit) {
        if (queue.video) {
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, 200)) {
                do handle_sdl_event(state, event);
                while (SDL_PollEvent(&event));
            }
        } else {
            std::unique_lock hold(queue.lock);
            queue.wake.wait_for(hold, std::chrono::milliseconds(200), [&] { return !queue.commands.empty(); });
        }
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
