#pragma once
// What the engine keeps of the pair call it hosts or is a guest in: one record behind one lock,
// held only for short steps that never wait. Background tasks carry their call's number and stop
// once the record no longer holds that call.

#include "core/api/records/pair_records.hpp"
#include "core/base/async/bounded_queue.hpp"
#include "core/base/notify.hpp"
#include "core/base/task_group.hpp"
#include "core/engine/engine_error.hpp"
#include "core/pair/asks.hpp"
#include "core/pair/guests/guest_book.hpp"
#include "core/pair/links/link_queue.hpp"
#include "core/pair/shared/shared_windows.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wyvel::config {
struct Config;
}

namespace wyvel::api {
struct WyvelState;
}
namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

using namespace std::chrono_literals;

// The periods and bounds of calls; tests shorten them.
struct PairTimes {
    std::chrono::milliseconds give_up{60s};  // a tunnel's wait for its address
    std::chrono::milliseconds poll_waiting{500};
    std::chrono::milliseconds poll_live{3s};
    std::chrono::milliseconds hello{10s};    // a link's wait for its first message
    std::chrono::milliseconds silence{75s};
    std::chrono::milliseconds ping{30s};
    std::chrono::milliseconds away{90s};     // a dropped guest's time to come back
    std::chrono::milliseconds retry{2s};     // between a guest's attempts to reach the host
    std::size_t link_queue_bytes = 4 * 1024 * 1024;
    std::chrono::milliseconds site_link_wait{10s};  // a guest's wait for the host's link to its site
};

// The site shared with the call, and what was handed out for it: one-time links (60 s each) and
// the browser sessions they were traded for. A new share starts both afresh.
struct SiteShare {
    std::string site;
    std::map<std::string, std::pair<PeerId, std::chrono::steady_clock::time_point>> link_tokens;
    std::map<std::string, PeerId> session_tokens;
};

// A guest's open request waiting for the host's link; set and read under the pair lock.
struct SiteLinkWait {
    Notify done;
    std::optional<std::string> url;
    bool replaced = false;
};

// Keystrokes for the shared terminal, written one piece at a time by the share's input pump. The
// queue closes when the last holder lets go: a stop, a new share or the end of the call.
struct TerminalInput {
    std::shared_ptr<BoundedQueue<std::string>> queue;
    explicit TerminalInput(std::size_t pieces) : queue(std::make_shared<BoundedQueue<std::string>>(pieces)) {}
    TerminalInput(const TerminalInput&) = delete;
    TerminalInput& operator=(const TerminalInput&) = delete;
    ~TerminalInput() { queue->close(); }
};

struct HostedCall {
    std::string label;
    PairSession session;
    std::vector<IceServer> ice_servers;
    std::optional<std::string> tunnel_address;
    std::optional<std::string> message;
    std::optional<SiteShare> site_share;
    std::string state = "connecting";
    std::uint64_t number = 0;
    std::optional<LinkSender> helper;

    // The hub's link tables.
    std::map<std::uint32_t, LinkSender> knock_links;
    std::map<std::uint32_t, std::string> knock_avatars;
    std::set<std::uint32_t> knock_browsers;
    std::map<std::uint32_t, PeerId> link_people;
    std::map<PeerId, LinkSender> peer_links;
    std::map<PeerId, links::InviteCode> rejoin_keys;
    std::map<PeerId, std::string> avatars;
    std::map<PeerId, std::uint32_t> away;
    std::map<PeerId, std::string> certificates;  // of each media connection, as the helper reports it
    std::uint32_t drop_counter = 0;
    std::uint32_t rejoin_counter = 0;

    // Per person.
    std::map<PeerId, api::pair::PairLinkState> link_states;
    std::set<PeerId> asks_control, asks_share, muted, speaking, cameras, browsers, marking;

    std::uint32_t share_sequence = 1;
    AskLimits asks;
    std::optional<SharedTerm> terminal;
    std::uint32_t terminal_run = 0;  // a new number for each share; older pumps stop
    std::shared_ptr<TerminalInput> terminal_input;
    std::optional<PeerId> sharer;
    bool sharing = false;
    bool host_sharing = false;
    bool picking = false;
    bool no_screen = false;
    bool picking_window = false;
    WindowOverrides windows;
    bool muted_host = false;
    bool relay = false;
    bool drawing = false;
    bool camera = false;
};

struct JoinedCall {
    std::string state = "connecting";
    std::optional<std::string> message;
    std::uint64_t number = 0;
    std::optional<PeerId> you;
    std::vector<Person> people;
    std::vector<IceServer> ice_servers;
    bool muted = false;
    bool host_sharing = false;
    std::optional<LinkSender> helper;
    std::optional<LinkSender> uplink;  // towards the host, while connected
    std::string host;                  // the invite's host, the only one its site links may name
    std::optional<std::string> site;   // the site the host shares, as last announced
    std::shared_ptr<SiteLinkWait> pending_site_link;
    // Signals for the helper that came while none was linked: the newest few, older ICE
    // candidates given up first.
    std::deque<Signal> held;
    bool helper_seen = false;
    std::map<PeerId, api::pair::PairLinkState> link_states;
    std::set<PeerId> speaking, muted_people, cameras, browsers;
    std::map<PeerId, std::string> avatars;  // made again on arrival
    bool sharing = false;
    // The host's record of the screen turn and of control, as last announced.
    std::optional<PeerId> sharer, control;
    PeerId control_of = 0;
    std::optional<PeerId> gave_control;  // to whom this guest gave control of its screen
    bool asked_share = false;
    bool no_screen = false;
    bool camera = false;
    bool drawing = false;
    bool picking_window = false;
    WindowOverrides windows;
    std::set<PeerId> marking;
    std::optional<SharedTerm> terminal;   // the host's shared terminal
    std::string terminal_output;          // its latest output, bounded
    std::uint64_t terminal_seq = 0;
    std::uint32_t terminal_run = 0;       // raised whenever the app must start its copy afresh
    AskLimits asks;

    bool finished() const { return state == "failed" || state == "ended"; }
};

struct PairState {
    mutable std::mutex lock;
    std::optional<HostedCall> hosted;
    std::optional<JoinedCall> joined;
    bool talking_muted = false;
    std::optional<std::chrono::steady_clock::time_point> last_muted_hint;
    std::atomic<std::uint64_t> calls{0};
    // The stored relay key's id, kept so that the state never reads the secrets file.
    std::optional<std::string> relay_key_id;

    // The helper's latest list of screens and windows; each list raises the round.
    std::vector<api::pair::Source> sources;
    std::uint64_t sources_round = 0;
    // The helper's microphones and cameras, as last reported.
    std::optional<api::pair::Devices> devices;

    PairTimes times;
    TaskGroup tasks;
};

std::shared_ptr<PairState> make_state();

inline constexpr std::string_view no_call_text = "There's no Rova call. Start one or join with an invite.";

// The error every operation answers when there is no call to act on.
engine::EngineError no_call_error();

bool is_hosted_call(const engine::Engine& engine, std::uint64_t number);
// Sets the hosted call's state when it is still call `number`, then announces a change.
void set_hosted_state(engine::Engine& engine, std::uint64_t number, std::string state,
                      std::optional<std::string> tunnel_address, std::optional<std::string> message);
engine::EngineResult<void> ensure_no_pair_call(const engine::Engine& engine);

// The host's name as guests see it: the pair setting when it isn't blank, else the login name.
std::string pair_display_name(const config::Config& config);

std::optional<api::pair::PairView> build_pair_view(const engine::Engine& engine, const config::Config& config);
// The state record's `pair` member.
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);

// The own avatar (base64 JPEG), kept in the engine under the pair lock.
std::optional<std::string> own_avatar(const engine::Engine& engine);
void set_own_avatar(engine::Engine& engine, std::optional<std::string> avatar);

std::optional<std::string> relay_key_id(const engine::Engine& engine);
void set_relay_key_id(engine::Engine& engine, std::optional<std::string> id);

// A notice for the user, logged too.
void log_and_publish(engine::Engine& engine, std::string text);

} // namespace wyvel::pair
