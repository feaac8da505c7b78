#include "pair/windows/host_panels.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <X11/extensions/shape.h>

#include <cmath>
#include <cstring>
#include <map>

namespace wyvel::pair_helper {

struct HostPanels {
    Display* display = nullptr;
    Cursor crosshair = None;
    std::map<PanelId, bool> panels;  // id -> input only
    ~HostPanels() {
        if (!display) return;
        for (auto& [id, input_only] : panels) XDestroyWindow(display, static_cast<Window>(id));
        if (crosshair != None) XFreeCursor(display, crosshair);
        XCloseDisplay(display);
    }
};

std::shared_ptr<HostPanels> open_host_panels() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    auto panels = std::make_shared<HostPanels>();
    panels->display = display;
    panels->crosshair = XCreateFontCursor(display, XC_crosshair);
    return panels;
}

PanelId make_panel(HostPanels& panels, const std::string& title, bool pointer, bool input_only) {
    Display* display = panels.display;
    const Window root = DefaultRootWindow(display);
    XSetWindowAttributes attributes{};
    // No window manager frame, no taskbar entry, never focused by the window manager.
    attributes.override_redirect = True;
    attributes.event_mask = pointer ? (PointerMotionMask | ButtonPressMask | LeaveWindowMask | KeyPressMask) : 0;
    unsigned long mask = CWOverrideRedirect | CWEventMask;
    if (input_only) {
        attributes.cursor = panels.crosshair;
        mask |= CWCursor;
    }
    const Window window =
        XCreateWindow(display, root, 0, 0, 1, 1, 0, input_only ? 0 : CopyFromParent, input_only ? InputOnly : InputOutput,
                      CopyFromParent, mask, &attributes);
    XStoreName(display, window, title.c_str());
    if (!pointer) {
        // Clicks pass through to what is below.
        XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    }
    panels.panels[window] = input_only;
    XFlush(display);
    return window;
}

void destroy_panel(HostPanels& panels, PanelId panel) {
    if (!panels.panels.erase(panel)) return;
    XDestroyWindow(panels.display, static_cast<Window>(panel));
    XFlush(panels.display);
}

void set_panel_title(HostPanels& panels, PanelId panel, const std::string& title) {
    if (!panels.panels.contains(panel)) return;
    XStoreName(panels.display, static_cast<Window>(panel), title.c_str());
    XFlush(panels.display);
}

void place_panel(HostPanels& panels, PanelId panel, PanelPlace place, bool round) {
    if (!panels.panels.contains(panel)) return;
    Display* display = panels.display;
    const auto window = static_cast<Window>(panel);
    const auto width = static_cast<unsigned>(std::max(1, place.width)), height = static_cast<unsigned>(std::max(1, place.height));
    XMoveResizeWindow(display, window, place.x, place.y, width, height);
    if (round) {
        Pixmap mask = XCreatePixmap(display, window, width, height, 1);
        GC gc = XCreateGC(display, mask, 0, nullptr);
        XSetForeground(display, gc, 0);
        XFillRectangle(display, mask, gc, 0, 0, width, height);
        XSetForeground(display, gc, 1);
        const unsigned d = std::min(width, height);
        XFillArc(display, mask, gc, 0, 0, d, d, 0, 360 * 64);
        XFillArc(display, mask, gc, static_cast<int>(width - d), 0, d, d, 0, 360 * 64);
        XFillRectangle(display, mask, gc, static_cast<int>(d / 2), 0, width - d, height);
        XShapeCombineMask(display, window, ShapeBounding, 0, 0, mask, ShapeSet);
        XFreeGC(display, gc);
        XFreePixmap(display, mask);
    }
    XMapRaised(display, window);
    XFlush(display);
}

void hide_panel(HostPanels& panels, PanelId panel) {
    if (!panels.panels.contains(panel)) return;
    XUnmapWindow(panels.display, static_cast<Window>(panel));
    XFlush(panels.display);
}

void paint_panel(HostPanels& panels, PanelId panel, const std::vector<std::uint32_t>& pixels, int width, int height) {
    auto found = panels.panels.find(panel);
    if (found == panels.panels.end() || found->second || width <= 0 || height <= 0 ||
        pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return;
    Display* display = panels.display;
    const int screen = DefaultScreen(display);
    if (DefaultDepth(display, screen) < 24) return;
    // XDestroyImage frees the data, so the image gets a copy of its own.
    auto* data = static_cast<char*>(std::malloc(pixels.size() * 4));
    if (!data) return;
    std::memcpy(data, pixels.data(), pixels.size() * 4);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                 ZPixmap, 0, data, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
    if (!image) {
        std::free(data);
        return;
    }
    // The picture becomes the window's background, so the server repaints it by itself.
    const auto window = static_cast<Window>(panel);
    Pixmap pixmap = XCreatePixmap(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  static_cast<unsigned>(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(display, gc);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(display, window, pixmap);
    XFreePixmap(display, pixmap);
    XClearWindow(display, window);
    XFlush(display);
}

bool grab_input(HostPanels& panels, PanelId panel) {
    Display* display = panels.display;
    const auto window = static_cast<Window>(panel);
    const bool keyboard = XGrabKeyboard(display, window, True, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    XFlush(display);
    return keyboard;
}

std::vector<PanelEvent> poll_panels(HostPanels& panels) {
    std::vector<PanelEvent> out;
    Display* display = panels.display;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        PanelEvent e;
        e.panel = event.xany.window;
        if (!panels.panels.contains(e.panel)) continue;
        switch (event.type) {
        case MotionNotify:
            e.kind = PanelEvent::Kind::motion;
            e.x = event.xmotion.x, e.y = event.xmotion.y, e.root_x = event.xmotion.x_root, e.root_y = event.xmotion.y_root;
            break;
        case ButtonPress:
            if (event.xbutton.button != Button1) continue;
            e.kind = PanelEvent::Kind::left_press;
            e.x = event.xbutton.x, e.y = event.xbutton.y, e.root_x = event.xbutton.x_root, e.root_y = event.xbutton.y_root;
            break;
        case LeaveNotify: e.kind = PanelEvent::Kind::leave; break;
        case KeyPress:
            if (XLookupKeysym(&event.xkey, 0) != XK_Escape) continue;
            e.kind = PanelEvent::Kind::escape;
            break;
        default: continue;
        }
        out.push_back(e);
    }
    return out;
}

bool has_panels(const HostPanels& panels) { return !panels.panels.empty(); }

} // namespace wyvel::pair_helper
