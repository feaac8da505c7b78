#pragma once
// One pair call as this helper holds it: the people, the peer sessions, the screen it shares.
// Touched only by the call loop, so nothing here is locked.

#include "pair/sound/call_audio.hpp"
#include "pair/camera/call_camera.hpp"
#include "pair/call_events.hpp"
#include "pair/daemon_link.hpp"
#include "pair/screen/frame_handler.hpp"
#include "pair/control/input_replay.hpp"
#include "pair/control/marks_store.hpp"
#include "pair/peers/peer_connection.hpp"
#include "pair/peers/recovery.hpp"
#include "pair/screen/screen_capture.hpp"
#include "pair/windows/window_commands.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wyvel::pair_helper {

using Clock = std::chrono::steady_clock;

struct PendingCandidate {
    std::uint32_t index = 0;
    std::string candidate;
};

struct PeerSession {
    std::vector<PendingCandidate> pending_candidates;
    Clock::time_point created = Clock::now();
    PeerConnectionHandle connection;
    std::uint32_t camera_width = 640;
    bool negotiated = false;
    bool restarts_ice = false;
    bool connected_before = false;
    std::optional<PairLinkState> link;
    bool sends_screen = false;
    // Packets heard from the partner, to notice a link that went quiet without failing.
    std::uint64_t heard = 0;
    Clock::time_point heard_at = Clock::now();
    bool stalled = false;
};

struct Probe {
    PeerConnectionHandle connection;
    Clock::time_point made = Clock::now();
};

struct ScreenShare {
    std::uint64_t generation = 0;
    StopHandle stop;
    bool running = false;
    std::uint32_t seq = 0;     // the sharing turn the daemon numbered
    bool wanted = false;       // the daemon's last `share`
    bool one_window = false;   // a single window, not a screen
};

struct Call {
    Role role = Role::host;
    PeerId you = 0;
    std::vector<std::pair<PeerId, std::string>> people;
    std::vector<IceServer> ice_servers;
    Privacy privacy;
    bool muted = false;

    std::map<PeerId, Clock::time_point> greeted;
    std::map<PeerId, std::string> commitments;
    std::map<PeerId, Probe> probes;
    std::map<PeerId, PeerSession> peers;
    // Outlives the sessions it rebuilds, so a trouble's budget isn't renewed by its own rebuild.
    std::map<PeerId, Recovery> recoveries;
    std::uint64_t next_serial = 1;
    std::optional<std::string> own_certificate;  // hash of this process's one certificate

    std::optional<PeerId> sharer;  // named by the daemon; none = the host shares when it said so
    bool host_sharing = false;
    std::vector<std::string> protected_apps;
    // This side drives `control_target`'s screen.
    bool controlling = false;
    PeerId control_target = 0;
    // A guest drives this host's screen since then.
    PeerId controller = 0;
    std::optional<Clock::time_point> control_started_at;
    GuestInjectorHandle injector;
    std::optional<Clock::time_point> last_pointer_at;
    bool drawing = false;
    MarksStore marks;
    std::set<PeerId> marks_reported;
    std::optional<std::pair<std::string, Clock::time_point>> last_notice;
    std::optional<SharedArea> framed_area;       // the sharing frame's last area
    std::optional<std::uint64_t> shared_window;  // when one window, not a screen, is shared

    std::shared_ptr<ScreenFeed> screen = std::make_shared<ScreenFeed>();
    std::shared_ptr<HidingSettings> hiding = std::make_shared<HidingSettings>();
    std::shared_ptr<CaptureStatus> capture_status = std::make_shared<CaptureStatus>();
    ScreenShare share;
    std::optional<PeerId> viewing;  // whose screen the viewer shows
    std::optional<std::vector<std::uint64_t>> hidden_by_settings;  // as last reported
    std::set<std::uint64_t> recheck_windows;
    std::optional<WindowsView> windows_view;  // as last posted to the windows
    bool picking = false;
    Clock::time_point surveyed{};
    CallAudio audio;
    CallCamera camera;

    ReportSender reports;
    WindowProxy window;
    std::function<void(CallEvent)> events;
};

Call make_call(const to_helper::Start& start, ReportSender reports, WindowProxy window, std::function<void(CallEvent)> events);

void send_signal(Call& call, Signal signal);
// The partner's name: from the people, else "Host" for peer 0 and "Guest n" for the others.
std::string peer_name(const Call& call, PeerId peer);
void notify_user(Call& call, std::string text);
// The same text again within 10 s is dropped.
void show_notice(Call& call, std::string text);
std::optional<SharedArea> shared_area(const Call& call);

Result<PeerConnectionHandle> make_peer_connection(Call& call, PeerId peer);
// Replaces any earlier session of the peer and reports it connecting.
PeerSession& install_session(Call& call, PeerId peer, PeerConnectionHandle connection, bool restarts_ice);
void remove_session(Call& call, PeerId peer);
void report_link(Call& call, PeerId peer, PairLinkState link);

// Asks the partner to commit to its certificate; this side then makes the offer.
void greet_peer(Call& call, PeerId peer);

// Whether this side is the one whose screen the call shows.
bool is_sharing(const Call& call);
void start_capture(Call& call, std::optional<Source> source);
void stop_capture(Call& call);
void set_sharing(Call& call, bool on, std::uint32_t seq);
void set_sharer(Call& call, std::optional<PeerId> sharer, bool screen);
void capture_answered(Call& call, const call_event::CaptureAnswer& answer);

void end_call(Call& call);

} // namespace wyvel::pair_helper
