#pragma once
// The pair call's protocol, read and written by the daemon and the pair helper alike: the `Signal`
// messages between the people of a call, the daemon's commands to its helper (`ToHelper`) and the
// helper's reports (`FromHelper`). Each is one compact JSON object per websocket text message, its
// kind named by the member "t" first. Member names are written as they stand on the wire, which
// is not always camelCase (`ice_servers` of admitted, `hide_own` of cameras).

#include "core/api/bodies/pair_bodies.hpp"
#include "core/api/records/pair_records.hpp"
#include "core/base/result.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::api::pair {

// A person's number in one call; the host is 0.
using PeerId = std::uint8_t;

// ---- between the people of a call ----

struct IceServer {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
    bool operator==(const IceServer&) const = default;
};
BOOST_DESCRIBE_STRUCT(IceServer, (), (urls, username, credential))

struct SharedTerm {
    std::string id;
    std::string site;
    std::string title;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::optional<PeerId> keys;
    bool operator==(const SharedTerm&) const = default;
};
BOOST_DESCRIBE_STRUCT(SharedTerm, (), (id, site, title, cols, rows, keys))

namespace signal {

struct Hello {
    std::string token;
    std::string name;
    std::optional<std::string> rejoin;
    bool browser = false;
    std::optional<std::string> avatar;
};
BOOST_DESCRIBE_STRUCT(Hello, (), (token, name, rejoin, browser, avatar))

struct Waiting {};
BOOST_DESCRIBE_STRUCT(Waiting, (), ())

struct Admitted {
    PeerId you = 0;
    std::vector<std::pair<PeerId, std::string>> peers;
    std::vector<IceServer> ice_servers;
    std::optional<std::string> rejoin;
    bool screen = true;
    std::vector<std::pair<PeerId, std::string>> avatars;
    std::vector<PeerId> browsers;
};
BOOST_DESCRIBE_STRUCT(Admitted, (), (you, peers, ice_servers, rejoin, screen, avatars, browsers))

struct Joined {
    PeerId peer = 0;
    std::string name;
    std::optional<std::string> avatar;
    bool browser = false;
};
BOOST_DESCRIBE_STRUCT(Joined, (), (peer, name, avatar, browser))

struct Left {
    PeerId peer = 0;
};
BOOST_DESCRIBE_STRUCT(Left, (), (peer))

struct TurnedAway {};
BOOST_DESCRIBE_STRUCT(TurnedAway, (), ())
struct Full {};
BOOST_DESCRIBE_STRUCT(Full, (), ())
struct InviteEnded {};
BOOST_DESCRIBE_STRUCT(InviteEnded, (), ())

struct Commit {
    PeerId from = 0;
    PeerId to = 0;
    std::optional<std::string> hash;
};
BOOST_DESCRIBE_STRUCT(Commit, (), (from, to, hash))

struct Recall {
    PeerId from = 0;
    PeerId to = 0;
};
BOOST_DESCRIBE_STRUCT(Recall, (), (from, to))

struct Offer {
    PeerId from = 0;
    PeerId to = 0;
    std::string sdp;
};
BOOST_DESCRIBE_STRUCT(Offer, (), (from, to, sdp))

struct Answer {
    PeerId from = 0;
    PeerId to = 0;
    std::string sdp;
};
BOOST_DESCRIBE_STRUCT(Answer, (), (from, to, sdp))

struct Ice {
    PeerId from = 0;
    PeerId to = 0;
    std::string mid;
    std::int32_t index = 0;
    std::string candidate;
};
BOOST_DESCRIBE_STRUCT(Ice, (), (from, to, mid, index, candidate))

struct Control {
    std::optional<PeerId> peer;
};
BOOST_DESCRIBE_STRUCT(Control, (), (peer))

struct ControlOf {
    std::optional<PeerId> peer;
    PeerId of = 0;
};
BOOST_DESCRIBE_STRUCT(ControlOf, (), (peer, of))

struct AskControl {};
BOOST_DESCRIBE_STRUCT(AskControl, (), ())

struct Ask {
    PeerId from = 0;
    PeerId to = 0;
    AskFor what = AskFor::mic;
};
BOOST_DESCRIBE_STRUCT(Ask, (), (from, to, what))

struct AskAnswer {
    PeerId from = 0;
    PeerId to = 0;
    AskFor what = AskFor::mic;
    bool yes = false;
};
BOOST_DESCRIBE_STRUCT(AskAnswer, (), (from, to, what, yes))

struct Camera {
    PeerId from = 0;
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(Camera, (), (from, on))

struct Muted {
    PeerId from = 0;
    bool muted = false;
};
BOOST_DESCRIBE_STRUCT(Muted, (), (from, muted))

struct SiteShared {
    std::optional<std::string> site;
};
BOOST_DESCRIBE_STRUCT(SiteShared, (), (site))

struct OpenSite {};
BOOST_DESCRIBE_STRUCT(OpenSite, (), ())

struct SiteLink {
    std::string url;
};
BOOST_DESCRIBE_STRUCT(SiteLink, (), (url))

struct TermShared {
    std::optional<SharedTerm> term;
};
BOOST_DESCRIBE_STRUCT(TermShared, (), (term))

struct TermOutput {
    std::uint64_t seq = 0;
    std::string data;
    bool reset = false;
};
BOOST_DESCRIBE_STRUCT(TermOutput, (), (seq, data, reset))

struct TermInput {
    std::string data;
};
BOOST_DESCRIBE_STRUCT(TermInput, (), (data))

struct AskShare {
    bool ask = false;
};
BOOST_DESCRIBE_STRUCT(AskShare, (), (ask))

struct Sharer {
    std::optional<PeerId> peer;
    bool screen = true;
};
BOOST_DESCRIBE_STRUCT(Sharer, (), (peer, screen))

struct StopShare {};
BOOST_DESCRIBE_STRUCT(StopShare, (), ())

struct Back {
    PeerId peer = 0;
};
BOOST_DESCRIBE_STRUCT(Back, (), (peer))

struct Ping {};
BOOST_DESCRIBE_STRUCT(Ping, (), ())
struct Pong {};
BOOST_DESCRIBE_STRUCT(Pong, (), ())
struct Bye {};
BOOST_DESCRIBE_STRUCT(Bye, (), ())

} // namespace signal

// In the kinds' fixed order: the reader lists their names in it.
using Signal = std::variant<signal::Hello, signal::Waiting, signal::Admitted, signal::Joined, signal::Left,
                            signal::TurnedAway, signal::Full, signal::InviteEnded, signal::Commit, signal::Recall,
                            signal::Offer, signal::Answer, signal::Ice, signal::Control, signal::ControlOf,
                            signal::AskControl, signal::Ask, signal::AskAnswer, signal::Camera, signal::Muted,
                            signal::SiteShared, signal::OpenSite, signal::SiteLink, signal::TermShared,
                            signal::TermOutput, signal::TermInput, signal::AskShare, signal::Sharer,
                            signal::StopShare, signal::Back, signal::Ping, signal::Pong, signal::Bye>;

// One compact JSON object, "t" first.
std::string write_signal(const Signal& signal);
// One websocket message's text; an error for anything that isn't one whole Signal.
Result<Signal> read_signal(std::string_view text);

// ---- between the daemon and its pair helper ----

struct Privacy {
    bool hide_local_address = false;
    bool relay_only = false;
};
BOOST_DESCRIBE_STRUCT(Privacy, (), (hide_local_address, relay_only))

namespace to_helper {

struct Start {
    Role role = Role::host;
    PeerId you = 0;
    std::vector<std::pair<PeerId, std::string>> peers;
    std::vector<IceServer> ice_servers;
    Privacy privacy;
    std::vector<std::string> protected_apps;
    bool muted = false;
    std::vector<std::string> hidden_apps;
    bool hide_wyvel = true;
    bool host_sharing = false;
    std::uint32_t share_seq = 0;
    std::optional<Device> microphone;
    std::optional<Device> camera;
    CameraLayout camera_layout = CameraLayout::row;
    bool hide_own_camera = false;
};
BOOST_DESCRIBE_STRUCT(Start, (), (role, you, peers, ice_servers, privacy, protected_apps, muted, hidden_apps, hide_wyvel,
                                  host_sharing, share_seq, microphone, camera, camera_layout, hide_own_camera))

struct PeerSignal {
    Signal signal;
};
BOOST_DESCRIBE_STRUCT(PeerSignal, (), (signal))

struct Control {
    std::optional<PeerId> peer;
};
BOOST_DESCRIBE_STRUCT(Control, (), (peer))

struct ControlOf {
    std::optional<PeerId> peer;
    PeerId of = 0;
};
BOOST_DESCRIBE_STRUCT(ControlOf, (), (peer, of))

struct Mute {
    bool muted = false;
};
BOOST_DESCRIBE_STRUCT(Mute, (), (muted))

struct Sharer {
    std::optional<PeerId> peer;
    bool screen = true;
};
BOOST_DESCRIBE_STRUCT(Sharer, (), (peer, screen))

struct Draw {
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(Draw, (), (on))

struct ClearMarks {};
BOOST_DESCRIBE_STRUCT(ClearMarks, (), ())

struct Camera {
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(Camera, (), (on))

struct Cameras {
    CameraLayout layout = CameraLayout::row;
    bool hide_own = false;
};
BOOST_DESCRIBE_STRUCT(Cameras, (), (layout, hide_own))

struct ListSources {};
BOOST_DESCRIBE_STRUCT(ListSources, (), ())

struct UseSource {
    std::optional<Source> source;
};
BOOST_DESCRIBE_STRUCT(UseSource, (), (source))

struct Hidden {
    std::vector<std::string> apps;
    bool wyvel = true;
};
BOOST_DESCRIBE_STRUCT(Hidden, (), (apps, wyvel))

struct Share {
    bool on = false;
    std::uint32_t seq = 0;
};
BOOST_DESCRIBE_STRUCT(Share, (), (on, seq))

struct Windows {
    std::vector<std::uint64_t> shown;
    std::vector<std::uint64_t> hidden;
};
BOOST_DESCRIBE_STRUCT(Windows, (), (shown, hidden))

struct PickWindow {
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(PickWindow, (), (on))

struct SignallingBack {
    std::optional<PeerId> peer;
};
BOOST_DESCRIBE_STRUCT(SignallingBack, (), (peer))

struct Devices {
    std::optional<Device> microphone;
    std::optional<Device> camera;
};
BOOST_DESCRIBE_STRUCT(Devices, (), (microphone, camera))

struct End {};
BOOST_DESCRIBE_STRUCT(End, (), ())

} // namespace to_helper

using ToHelper = std::variant<to_helper::Start, to_helper::PeerSignal, to_helper::Control, to_helper::ControlOf,
                              to_helper::Mute, to_helper::Sharer, to_helper::Draw, to_helper::ClearMarks,
                              to_helper::Camera, to_helper::Cameras, to_helper::ListSources, to_helper::UseSource,
                              to_helper::Hidden, to_helper::Share, to_helper::Windows, to_helper::PickWindow,
                              to_helper::SignallingBack, to_helper::Devices, to_helper::End>;

// Compact JSON, "t" first.
std::string write_to_helper(const ToHelper& command);
// One frame's text; an error for anything that isn't one whole command.
Result<ToHelper> read_to_helper(std::string_view text);

namespace from_helper {

struct PeerSignal {
    Signal signal;
};
BOOST_DESCRIBE_STRUCT(PeerSignal, (), (signal))

struct Connected {
    PeerId peer = 0;
    std::string certificate;
};
BOOST_DESCRIBE_STRUCT(Connected, (), (peer, certificate))

struct Link {
    PeerId peer = 0;
    PairLinkState link = PairLinkState::connecting;
};
BOOST_DESCRIBE_STRUCT(Link, (), (peer, link))

struct TookBack {};
BOOST_DESCRIBE_STRUCT(TookBack, (), ())

struct Sharing {
    bool on = false;
    std::uint32_t seq = 0;
};
BOOST_DESCRIBE_STRUCT(Sharing, (), (on, seq))

struct NoScreen {
    std::uint32_t seq = 0;
};
BOOST_DESCRIBE_STRUCT(NoScreen, (), (seq))

struct Picking {
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(Picking, (), (on))

struct Speaking {
    std::vector<PeerId> peers;
};
BOOST_DESCRIBE_STRUCT(Speaking, (), (peers))

struct TalkingMuted {
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(TalkingMuted, (), (on))

struct Marks {
    PeerId peer = 0;
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(Marks, (), (peer, on))

struct CameraOff {};
BOOST_DESCRIBE_STRUCT(CameraOff, (), ())

struct Sources {
    std::vector<Source> list;
};
BOOST_DESCRIBE_STRUCT(Sources, (), (list))

struct Leave {};
BOOST_DESCRIBE_STRUCT(Leave, (), ())

struct Notice {
    std::string text;
};
BOOST_DESCRIBE_STRUCT(Notice, (), (text))

struct Window {
    std::uint64_t id = 0;
    bool shown = false;
    bool by_settings = false;
};
BOOST_DESCRIBE_STRUCT(Window, (), (id, shown, by_settings))

struct PickingWindow {
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(PickingWindow, (), (on))

struct HiddenBySettings {
    std::vector<std::uint64_t> windows;
};
BOOST_DESCRIBE_STRUCT(HiddenBySettings, (), (windows))

struct Devices {
    api::pair::Devices devices;
};
BOOST_DESCRIBE_STRUCT(Devices, (), (devices))

} // namespace from_helper

using FromHelper = std::variant<from_helper::PeerSignal, from_helper::Connected, from_helper::Link,
                                from_helper::TookBack, from_helper::Sharing, from_helper::NoScreen,
                                from_helper::Picking, from_helper::Speaking, from_helper::TalkingMuted,
                                from_helper::Marks, from_helper::CameraOff, from_helper::Sources, from_helper::Leave,
                                from_helper::Notice, from_helper::Window, from_helper::PickingWindow,
                                from_helper::HiddenBySettings, from_helper::Devices>;

// Compact JSON, "t" first.
std::string write_from_helper(const FromHelper& message);
// One frame's text; an error for anything that isn't one whole report.
Result<FromHelper> read_from_helper(std::string_view text);

} // namespace wyvel::api::pair

namespace wyvel::codec {

template <>
struct Options<api::pair::IceServer> {
    static constexpr FieldOption fields[] = {{.member = "urls", .required = true}};
};
template <>
struct Options<api::pair::SharedTerm> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},   {.member = "site", .required = true},
        {.member = "title", .required = true}, {.member = "cols", .required = true},
        {.member = "rows", .required = true}, {.member = "keys", .omit_default = true},
    };
};
template <>
struct Options<api::pair::signal::Hello> {
    static constexpr bool object_only = true;
    static constexpr FieldOption fields[] = {
        {.member = "token", .required = true},
        {.member = "name", .required = true},
        {.member = "rejoin", .omit_default = true},
        {.member = "browser", .omit_default = true},
        {.member = "avatar", .omit_default = true},
    };
};
template <>
struct Options<api::pair::signal::Admitted> {
    static constexpr bool object_only = true;
    static constexpr FieldOption fields[] = {
        {.member = "you", .required = true},
        {.member = "peers", .required = true},
        {.member = "ice_servers", .name = "ice_servers", .required = true},
        {.member = "rejoin", .omit_default = true},
        {.member = "avatars", .omit_default = true},
        {.member = "browsers", .omit_default = true},
    };
};
template <>
struct Options<api::pair::signal::Joined> {
    static constexpr bool object_only = true;
    static constexpr FieldOption fields[] = {
        {.member = "peer", .required = true},
        {.member = "name", .required = true},
        {.member = "avatar", .omit_default = true},
        {.member = "browser", .omit_default = true},
    };
};
template <>
struct Options<api::pair::signal::Left> {
    static constexpr FieldOption fields[] = {{.member = "peer", .required = true}};
};
template <>
struct Options<api::pair::signal::Commit> {
    static constexpr FieldOption fields[] = {
        {.member = "from", .required = true}, {.member = "to", .required = true}, {.member = "hash", .omit_default = true}};
};
template <>
struct Options<api::pair::signal::Recall> {
    static constexpr FieldOption fields[] = {{.member = "from", .required = true}, {.member = "to", .required = true}};
};
template <>
struct Options<api::pair::signal::Offer> {
    static constexpr FieldOption fields[] = {
        {.member = "from", .required = true}, {.member = "to", .required = true}, {.member = "sdp", .required = true}};
};
template <>
struct Options<api::pair::signal::Answer> {
    static constexpr FieldOption fields[] = {
        {.member = "from", .required = true}, {.member = "to", .required = true}, {.member = "sdp", .required = true}};
};
template <>
struct Options<api::pair::signal::Ice> {
    static constexpr FieldOption fields[] = {
        {.member = "from", .required = true}, {.member = "to", .required = true},
        {.member = "mid", .required = true},  {.member = "index", .required = true},
        {.member = "candidate", .required = true}};
};
template <>
struct Options<api::pair::signal::ControlOf> {
    static constexpr FieldOption fields[] = {{.member = "of", .required = true}};
};
template <>
struct Options<api::pair::signal::Ask> {
    static constexpr FieldOption fields[] = {
        {.member = "from", .required = true}, {.member = "to", .required = true}, {.member = "what", .required = true}};
};
template <>
struct Options<api::pair::signal::AskAnswer> {
    static constexpr FieldOption fields[] = {{.member = "from", .required = true},
                                             {.member = "to", .required = true},
                                             {.member = "what", .required = true},
                                             {.member = "yes", .required = true}};
};
template <>
struct Options<api::pair::signal::Camera> {
    static constexpr FieldOption fields[] = {{.member = "from", .required = true}, {.member = "on", .required = true}};
};
template <>
struct Options<api::pair::signal::Muted> {
    static constexpr FieldOption fields[] = {{.member = "from", .required = true}, {.member = "muted", .required = true}};
};
template <>
struct Options<api::pair::signal::SiteShared> {
    static constexpr FieldOption fields[] = {{.member = "site", .omit_default = true}};
};
template <>
struct Options<api::pair::signal::SiteLink> {
    static constexpr FieldOption fields[] = {{.member = "url", .required = true}};
};
template <>
struct Options<api::pair::signal::TermShared> {
    static constexpr FieldOption fields[] = {{.member = "term", .omit_default = true}};
};
template <>
struct Options<api::pair::signal::TermOutput> {
    static constexpr FieldOption fields[] = {
        {.member = "seq", .required = true}, {.member = "data", .required = true}, {.member = "reset", .omit_default = true}};
};
template <>
struct Options<api::pair::signal::TermInput> {
    static constexpr FieldOption fields[] = {{.member = "data", .required = true}};
};
template <>
struct Options<api::pair::signal::AskShare> {
    static constexpr FieldOption fields[] = {{.member = "ask", .required = true}};
};
template <>
struct Options<api::pair::signal::Sharer> {
    static constexpr FieldOption fields[] = {{.member = "peer", .omit_default = true}};
};
template <>
struct Options<api::pair::signal::Back> {
    static constexpr FieldOption fields[] = {{.member = "peer", .required = true}};
};
template <>
struct Options<api::pair::Signal> {
    static constexpr std::string_view name = "Signal";
    static constexpr std::string_view tag = "t";
    static constexpr std::string_view names[] = {
        "hello",  "waiting",   "admitted",   "joined",    "left",       "turnedAway", "full",      "inviteEnded",
        "commit", "recall",    "offer",      "answer",    "ice",        "control",    "controlOf", "askControl",
        "ask",    "askAnswer", "camera",     "muted",     "siteShared", "openSite",   "siteLink",  "termShared",
        "termOutput", "termInput", "askShare", "sharer", "stopShare",  "back",       "ping",      "pong",
        "bye"};
};
template <>
struct Options<api::pair::Privacy> {
    static constexpr bool object_only = true;
};
template <>
struct Options<api::pair::to_helper::Start> {
    static constexpr bool object_only = true;
    static constexpr FieldOption fields[] = {
        {.member = "role", .required = true},
        {.member = "you", .required = true},
        {.member = "peers", .required = true},
        {.member = "ice_servers", .required = true},
        {.member = "microphone", .omit_default = true},
        {.member = "camera", .omit_default = true},
    };
};
template <>
struct Options<api::pair::to_helper::PeerSignal> {
    static constexpr FieldOption fields[] = {{.member = "signal", .required = true}};
};
template <>
struct Options<api::pair::to_helper::ControlOf> {
    static constexpr FieldOption fields[] = {{.member = "of", .required = true}};
};
template <>
struct Options<api::pair::to_helper::Mute> {
    static constexpr FieldOption fields[] = {{.member = "muted", .required = true}};
};
template <>
struct Options<api::pair::to_helper::Draw> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<api::pair::to_helper::Camera> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<api::pair::to_helper::Cameras> {
    static constexpr FieldOption fields[] = {{.member = "layout", .required = true},
                                             {.member = "hide_own", .name = "hide_own", .required = true}};
};
template <>
struct Options<api::pair::to_helper::Hidden> {
    static constexpr FieldOption fields[] = {{.member = "apps", .required = true}};
};
template <>
struct Options<api::pair::to_helper::Share> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<api::pair::to_helper::PickWindow> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<api::pair::to_helper::SignallingBack> {
    static constexpr FieldOption fields[] = {{.member = "peer", .omit_default = true}};
};
template <>
struct Options<api::pair::to_helper::Devices> {
    static constexpr FieldOption fields[] = {{.member = "microphone", .omit_default = true},
                                             {.member = "camera", .omit_default = true}};
};
template <>
struct Options<api::pair::ToHelper> {
    static constexpr std::string_view name = "ToHelper";
    static constexpr std::string_view tag = "t";
    static constexpr bool object_only = true;
    static constexpr std::string_view names[] = {
        "start",      "signal", "control", "controlOf",   "mute",      "sharer", "draw",
        "clearMarks", "camera", "cameras", "listSources", "useSource", "hidden", "share",
        "windows",    "pickWindow", "signallingBack", "devices", "end"};
};
template <>
struct Options<api::pair::from_helper::PeerSignal> {
    static constexpr FieldOption fields[] = {{.member = "signal", .required = true}};
};
template <>
struct Options<api::pair::from_helper::Connected> {
    static constexpr FieldOption fields[] = {{.member = "peer", .required = true},
                                             {.member = "certificate", .required = true}};
};
template <>
struct Options<api::pair::from_helper::Link> {
    static constexpr FieldOption fields[] = {{.member = "peer", .required = true}, {.member = "link", .required = true}};
};
template <>
struct Options<api::pair::from_helper::Sharing> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<api::pair::from_helper::Picking> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<api::pair::from_helper::Speaking> {
    static constexpr FieldOption fields[] = {{.member = "peers", .required = true}};
};
template <>
struct Options<api::pair::from_helper::TalkingMuted> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<api::pair::from_helper::Marks> {
    static constexpr FieldOption fields[] = {{.member = "peer", .required = true}, {.member = "on", .required = true}};
};
template <>
struct Options<api::pair::from_helper::Sources> {
    static constexpr FieldOption fields[] = {{.member = "list", .required = true}};
};
template <>
struct Options<api::pair::from_helper::Notice> {
    static constexpr FieldOption fields[] = {{.member = "text", .required = true}};
};
template <>
struct Options<api::pair::from_helper::Window> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "shown", .required = true},
                                             {.member = "by_settings", .omit_default = true}};
};
template <>
struct Options<api::pair::from_helper::PickingWindow> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<api::pair::from_helper::HiddenBySettings> {
    static constexpr FieldOption fields[] = {{.member = "windows", .required = true}};
};
template <>
struct Options<api::pair::from_helper::Devices> {
    static constexpr FieldOption fields[] = {{.member = "devices", .required = true}};
};
template <>
struct Options<api::pair::FromHelper> {
    static constexpr std::string_view name = "FromHelper";
    static constexpr std::string_view tag = "t";
    static constexpr bool object_only = true;
    static constexpr std::string_view names[] = {
        "signal",  "connected", "link",         "tookBack", "sharing",   "noScreen",
        "picking", "speaking",  "talkingMuted", "marks",    "cameraOff", "sources",
        "leave",   "notice",    "window",       "pickingWindow", "hiddenBySettings", "devices"};
};
} // namespace wyvel::codec
