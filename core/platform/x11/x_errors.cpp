#include "core/platform/x11/x_errors.hpp"

#include <X11/Xlib.h>

#include <string>

namespace wyvel::platform {
namespace {

// Set once before any display opens; the handler runs on whichever thread's request failed.
std::string_view error_target = "x11";
log::Level error_level = log::Level::warn;

int log_x_error(Display* display, XErrorEvent* event) {
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    log::write(error_level, error_target, "an X request failed",
               {{"error", std::string(text)},
                {"error_code", static_cast<int>(event->error_code)},
                {"request", static_cast<int>(event->request_code)}});
    return 0;
}

} // namespace

void keep_running_on_x_errors(std::string_view target, log::Level level) {
    error_target = target;
    error_level = level;
    XSetErrorHandler(log_x_error);
}

} // namespace wyvel::platform
