#pragma once
// What the call and the app watch ask of the window thread, and the one picture they share with it.

#include "core/pair/signals.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::pair_helper {

namespace window_command {
struct Quit {};
// Opens (or retitles) the window that shows a partner's screen.
struct OpenViewer {
    pair::PeerId peer = 0;
    std::string title;
};
struct CloseViewer {
    pair::PeerId peer = 0;
};
// The short code both sides read aloud to know nobody sits between them.
struct ShowCode {
    std::string text;
};
struct NewPicture {};
// The camera tiles or their layout changed.
struct RefreshCameras {};
} // namespace window_command

using WindowCommand = std::variant<window_command::Quit, window_command::OpenViewer, window_command::CloseViewer,
                                   window_command::ShowCode, window_command::NewPicture,
                                   window_command::RefreshCameras>;

// The latest decoded picture of the partner's screen, 0x00RRGGBB rows; newer pictures replace it.
struct RemotePicture {
    std::mutex lock;
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    std::uint64_t serial = 0;
};

struct WindowQueue;

// How other threads reach the window thread; a post after it ended is dropped.
class WindowProxy {
public:
    WindowProxy() = default;
    explicit WindowProxy(std::shared_ptr<WindowQueue> queue) : queue_(std::move(queue)) {}
    void post(WindowCommand command) const;
    const std::shared_ptr<RemotePicture>& picture() const;

private:
    std::shared_ptr<WindowQueue> queue_;
};

} // namespace wyvel::pair_helper
