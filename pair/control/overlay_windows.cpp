#include "pair/control/overlay_windows.hpp"

#include "pair/control/overlay_paint.hpp"
#include "pair/screen/monitors.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace wyvel::pair_helper {

namespace {

struct Overlay {
    Window window = 0;
    bool shown = false;
};

} // namespace

struct OverlaySet {
    Display* display = nullptr;
    std::shared_ptr<UiFont> font;
    std::vector<Overlay> sharing;
    std::vector<Overlay> control;
    std::optional<Overlay> pointer;
    std::optional<Overlay> marks;
    bool sharing_on = false;
    SharedArea sharing_area;
    bool control_on = false;
    std::string pointer_text;
    double scale = 1;
};

void OverlaySetDeleter::operator()(OverlaySet* set) const {
    if (!set) return;
    XCloseDisplay(set->display);
    delete set;
}

namespace {

Overlay create_overlay(OverlaySet& set, const char* title) {
    Display* display = set.display;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = overlay_teal;
    attributes.border_pixel = 0;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel, &attributes);
    XStoreName(display, window, title);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(display, window, &hints);
    // An empty input shape: every click goes to what lies below.
    XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    return Overlay{window, false};
}

void place(OverlaySet& set, Overlay& overlay, double x, double y, double width, double height) {
    const auto size = [](double v) { return static_cast<unsigned>(std::max(std::lround(v), 1L)); };
    XMoveResizeWindow(set.display, overlay.window, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), size(width),
                      size(height));
}

void show(OverlaySet& set, Overlay& overlay) {
    XMapRaised(set.display, overlay.window);
    overlay.shown = true;
}

void hide(OverlaySet& set, Overlay& overlay) {
    if (overlay.shown) XUnmapWindow(set.display, overlay.window);
    overlay.shown = false;
}

// The picture becomes the window's background, so exposures need no reply from us.
void set_picture(OverlaySet& set, Overlay& overlay, Pixels& pixels) {
    Display* display = set.display;
    const int screen = DefaultScreen(display);
    const auto width = static_cast<unsigned>(pixels.width), height = static_cast<unsigned>(pixels.height);
    Pixmap pixmap = XCreatePixmap(display, overlay.window, width, height, static_cast<unsigned>(DefaultDepth(display, screen)));
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
                                 0, reinterpret_cast<char*>(pixels.data.data()), width, height, 32, pixels.width * 4);
    if (image) {
        GC gc = XCreateGC(display, pixmap, 0, nullptr);
        XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
        XFreeGC(display, gc);
        image->data = nullptr;  // the pixels stay ours
        XDestroyImage(image);
    }
    XSetWindowBackgroundPixmap(display, overlay.window, pixmap);
    XFreePixmap(display, pixmap);
    XClearWindow(display, overlay.window);
}

// Only the stroke pixels stay part of the window; the key colour is cut away.
void cut_to_strokes(OverlaySet& set, Overlay& overlay, const Pixels& pixels) {
    const int row_bytes = (pixels.width + 7) / 8;
    std::vector<char> bits(static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(pixels.height), 0);
    for (int row = 0; row < pixels.height; ++row)
        for (int col = 0; col < pixels.width; ++col)
            if (pixels.data[static_cast<std::size_t>(row) * static_cast<std::size_t>(pixels.width) + static_cast<std::size_t>(col)] !=
                marks_key)
                bits[static_cast<std::size_t>(row * row_bytes + col / 8)] |= static_cast<char>(1 << (col % 8));
    Pixmap mask = XCreateBitmapFromData(set.display, overlay.window, bits.data(), static_cast<unsigned>(pixels.width),
                                        static_cast<unsigned>(pixels.height));
    XShapeCombineMask(set.display, overlay.window, ShapeBounding, 0, 0, mask, ShapeSet);
    XFreePixmap(set.display, mask);
}

void grow(OverlaySet& set, std::vector<Overlay>& pieces, std::size_t count, const char* title) {
    while (pieces.size() < count) pieces.push_back(create_overlay(set, title));
}


void apply_sharing_frame(OverlaySet& set) {
    if (!set.sharing_on || set.control_on) {
        for (auto& piece : set.sharing) hide(set, piece);
        return;
    }
    const double scale = set.scale;
    grow(set, set.sharing, 8, "Rova sharing frame");
    const auto& a = set.sharing_area;
    const double t = 3 * scale;
    const double aw = std::isnan(a.width) ? 28 * scale : std::min(a.width / 2, 28 * scale);
    const double ah = std::isnan(a.height) ? 28 * scale : std::min(a.height / 2, 28 * scale);
    const double right = a.x + a.width, bottom = a.y + a.height;
    const std::array<std::array<double, 4>, 8> rects = {{{a.x, a.y, aw, t},
                                                         {a.x, a.y, t, ah},
                                                         {right - aw, a.y, aw, t},
                                                         {right - t, a.y, t, ah},
                                                         {a.x, bottom - t, aw, t},
                                                         {a.x, bottom - ah, t, ah},
                                                         {right - aw, bottom - t, aw, t},
                                                         {right - t, bottom - ah, t, ah}}};
    for (std::size_t i = 0; i < 8; ++i) {
        place(set, set.sharing[i], rects[i][0], rects[i][1], rects[i][2], rects[i][3]);
        show(set, set.sharing[i]);
    }
}

} // namespace

OverlaySetHandle make_overlay_set(std::shared_ptr<UiFont> font) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int event = 0, error = 0;
    if (!XShapeQueryExtension(display, &event, &error)) {
        XCloseDisplay(display);
        return nullptr;
    }
    OverlaySetHandle set(new OverlaySet{});
    set->display = display;
    set->font = std::move(font);
    set->scale = screen_scale(display);
    return set;
}

void update_sharing_frame(OverlaySet& set, bool on, const SharedArea& area) {
    set.sharing_on = on;
    set.sharing_area = area;
    apply_sharing_frame(set);
    XFlush(set.display);
}

void update_control_frame(OverlaySet& set, const std::optional<SharedArea>& area) {
    set.control_on = area.has_value();
    apply_sharing_frame(set);
    if (area) {
        grow(set, set.control, 4, "Rova control frame");
        if (!set.pointer) set.pointer = create_overlay(set, "Rova guest pointer");
        const double scale = set.scale;
        const double t = 4 * scale;
        const auto& a = *area;
        const std::array<std::array<double, 4>, 4> rects = {
            {{a.x, a.y, a.width, t}, {a.x, a.y + a.height - t, a.width, t}, {a.x, a.y, t, a.height}, {a.x + a.width - t, a.y, t, a.height}}};
        for (std::size_t i = 0; i < 4; ++i) {
            place(set, set.control[i], rects[i][0], rects[i][1], rects[i][2], rects[i][3]);
            show(set, set.control[i]);
        }
    } else {
        for (auto& piece : set.control) hide(set, piece);
        if (set.pointer) hide(set, *set.pointer);
    }
    XFlush(set.display);
}

void update_guest_pointer(OverlaySet& set, const std::optional<std::string>& name, double x, double y) {
    if (!name) {
        if (set.pointer) hide(set, *set.pointer);
        XFlush(set.display);
        return;
    }
    if (!set.pointer) set.pointer = create_overlay(set, "Rova guest pointer");
    const double scale = set.scale;
    const int text = set.font ? pointer_label_text_width(*set.font, *name) : 0;
    const double width = (text + 12) * scale, height = 22 * scale;
    place(set, *set.pointer, x + 14 * scale, y + 18 * scale, width, height);
    const bool was_shown = set.pointer->shown;
    show(set, *set.pointer);
    if (set.font && (*name != set.pointer_text || !was_shown)) {
        set.pointer_text = *name;
        auto pixels = blank_pixels(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)), overlay_teal);
        paint_pointer_label(pixels, *set.font, *name, scale);
        set_picture(set, *set.pointer, pixels);
    }
    XFlush(set.display);
}

void update_marks_layer(OverlaySet& set, const SharedArea& area, const std::vector<Stroke>& strokes) {
    if (strokes.empty() || area.width < 1 || area.height < 1) {
        if (set.marks) hide(set, *set.marks);
        XFlush(set.display);
        return;
    }
    if (!set.marks) set.marks = create_overlay(set, "Rova marks");
    place(set, *set.marks, area.x, area.y, area.width, area.height);
    auto pixels = blank_pixels(static_cast<int>(std::lround(area.width)), static_cast<int>(std::lround(area.height)), marks_key);
    paint_marks(pixels, area, strokes);
    set_picture(set, *set.marks, pixels);
    cut_to_strokes(set, *set.marks, pixels);
    show(set, *set.marks);
    XFlush(set.display);
}

} // namespace wyvel::pair_helper
