#include "pair/control/call_marks.hpp"

namespace wyvel::pair_helper {

namespace {

bool same_area(const SharedArea& a, const SharedArea& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

} // namespace

void publish_marks(Call& call) {
    const auto area = shared_area(call);
    const auto now = Clock::now();
    auto strokes = mark_strokes(call.marks, area, now);
    call.window.post(window_command::MarksLayer{area.value_or(SharedArea{}), std::move(strokes)});
    const auto peers = peers_with_marks(call.marks);
    for (auto peer : peers)
        if (!call.marks_reported.contains(peer)) call.reports.send(from_helper::Marks{peer, true});
    for (auto peer : call.marks_reported)
        if (!peers.contains(peer)) call.reports.send(from_helper::Marks{peer, false});
    call.marks_reported = peers;
}

void clear_marks(Call& call) {
    clear_all_marks(call.marks);
    publish_marks(call);
}

void receive_mark(Call& call, PeerId peer, std::string_view bytes) {
    auto mark = read_mark(bytes);
    if (!mark || !is_sharing(call)) return;
    if (apply_mark(call.marks, peer, *mark, Clock::now())) publish_marks(call);
}

void send_drawing(Call& call, const window_event::Drawing& drawing) {
    const PeerId target = call.sharer.value_or(0);
    if (!call.drawing || target == call.you || call.peers.empty()) return;
    auto found = call.peers.find(target);
    if (found == call.peers.end()) return;
    send_on_channel(*found->second.connection, "draw", write_mark(mark::Line{drawing.stroke, drawing.points, drawing.ends}));
}

void follow_marks_and_frame(Call& call) {
    const auto area = is_sharing(call) && call.share.running ? shared_area(call) : std::nullopt;
    const bool moved = area.has_value() != call.framed_area.has_value() ||
                       (area && call.framed_area && !same_area(*area, *call.framed_area));
    if (moved) {
        call.framed_area = area;
        call.window.post(window_command::SharingFrame{area.has_value(), area.value_or(SharedArea{})});
    }
    const auto now = Clock::now();
    if (expire_marks(call.marks, now) || marks_fading(call.marks, now) || (moved && !call.marks.empty())) publish_marks(call);
}

} // namespace wyvel::pair_helper
