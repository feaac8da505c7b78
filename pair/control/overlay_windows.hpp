#pragma once
// The host's overlays: brackets around what is shared, the frame and name label while a guest has
// control, and the marks layer. Override-redirect windows that take no focus and let every click
// through; each holds its picture as its background, so the server repaints it without us.
// X11 can't keep a window out of a screen capture, so the brackets show in the shared picture.

#include "pair/screen/monitors.hpp"
#include "pair/control/overlay_paint.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::pair_helper {

struct UiFont;
struct OverlaySet;
struct OverlaySetDeleter {
    void operator()(OverlaySet* set) const;
};
using OverlaySetHandle = std::unique_ptr<OverlaySet, OverlaySetDeleter>;

// None without a display.
OverlaySetHandle make_overlay_set(std::shared_ptr<UiFont> font);

void update_sharing_frame(OverlaySet& set, bool on, const SharedArea& area);
void update_control_frame(OverlaySet& set, const std::optional<SharedArea>& area);
void update_guest_pointer(OverlaySet& set, const std::optional<std::string>& name, double x, double y);
void update_marks_layer(OverlaySet& set, const SharedArea& area, const std::vector<Stroke>& strokes);

} // namespace wyvel::pair_helper
