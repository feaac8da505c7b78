#include "pair/control/guest_control.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "pair/control/local_input_watch.hpp"

namespace wyvel::pair_helper {

namespace {

constexpr std::string_view log_target = "wyvel_pair::call";
// The pointer label follows at most this often; every move is still replayed.
constexpr auto pointer_step = std::chrono::milliseconds(33);

bool is_typing(const Input& input) {
    return std::holds_alternative<input::Text>(input) || std::holds_alternative<input::Press>(input);
}

void end_guest_control(Call& call, const std::optional<SharedArea>& area) {
    if (area) release_held_buttons(*call.injector);
    call.control_started_at.reset();
    call.window.post(window_command::ControlFrame{std::nullopt});
}

// What a guest types may be a password for the host's window: the log keeps only its length.
std::string logged_input(const Input& input) {
    if (const auto* text = std::get_if<input::Text>(&input)) return "text of " + std::to_string(scalar_count(text->text)) + " characters";
    return write_input(input);
}

} // namespace

void change_control(Call& call, std::optional<PeerId> peer, PeerId of) {
    const bool here = of == call.you && peer.has_value();
    const bool driving = of != call.you && peer == call.you;
    if (driving != call.controlling) call.window.post(window_command::ControlView{driving});
    call.controlling = driving;
    call.control_target = of;
    const auto area = shared_area(call);
    if (here) {
        if (!call.injector) {
            call.injector = make_guest_injector(call.protected_apps);
            if (!call.injector) log::warn(log_target, "guest input can't be replayed on this display");
        }
        call.controller = *peer;
        call.control_started_at = Clock::now();
        call.window.post(window_command::ControlFrame{area});
        return;
    }
    if (!call.injector || !call.control_started_at) return;
    end_guest_control(call, area);
}

void relay_guest_input(Call& call, PeerId peer, std::string_view bytes) {
    if (!call.control_started_at || peer != call.controller) return;
    auto input = read_guest_input(bytes);
    const auto area = shared_area(call);
    if (!input || !area) return;
    const auto name = peer_name(call, peer);
    if (!std::holds_alternative<input::Move>(*input))
        log::debug(log_target, "guest input",
                   {{"peer", static_cast<unsigned>(peer)},
                    {"input", logged_input(*input)},
                    {"screen", std::to_string(area->x) + "," + std::to_string(area->y) + " " + std::to_string(area->width) +
                                   "x" + std::to_string(area->height)}});
    if (call.shared_window && is_typing(*input) && call.injector && front_window(*call.injector) != *call.shared_window) {
        show_notice(call, name + " can only type in the window you share. Click it first.");
        return;
    }
    const Fraction* at = nullptr;
    const auto now = Clock::now();
    if (const auto* button = std::get_if<input::Button>(&*input)) at = &button->at;
    else if (const auto* move = std::get_if<input::Move>(&*input);
             move && (!call.last_pointer_at || now - *call.last_pointer_at >= pointer_step))
        at = &move->at;
    if (at) {
        call.last_pointer_at = now;
        const auto [x, y] = fraction_to_desktop(*area, *at);
        call.window.post(window_command::GuestPointer{name, x, y});
    }
    if (!call.injector) return;
    if (auto refused = inject_guest_input(*call.injector, *input, *area)) show_notice(call, guest_input_notice(*refused, name));
}

void send_viewer_input(Call& call, const Input& input) {
    if (!call.controlling || call.peers.empty()) return;
    auto found = call.peers.find(call.control_target);
    if (found == call.peers.end()) return;
    auto& connection = *found->second.connection;
    const auto text = write_input(input);
    // A move the unordered channel can't take goes in order with the rest.
    if (std::holds_alternative<input::Move>(input) && send_on_channel(connection, "input-move", text)) return;
    send_on_channel(connection, "input", text);
}

void watch_take_back(Call& call) {
    if (!call.injector || !call.control_started_at) return;
    const auto last = last_local_input_ms();
    if (last <= ms_since_start(*call.control_started_at) + 1000) return;
    log::info(log_target, "the host took control back");
    end_guest_control(call, shared_area(call));
    call.reports.send(from_helper::TookBack{});
}

} // namespace wyvel::pair_helper
