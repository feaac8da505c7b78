#pragma once
// The messages between this helper and its daemon: commands in (`ToHelper`), reports out
// (`FromHelper`), one JSON object per websocket text frame, tagged by "t".

#include "core/api/bodies/pair_bodies.hpp"
#include "core/api/records/pair_records.hpp"
#include "core/pair/links/signals.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::pair_helper {

using pair::IceServer;
using pair::PeerId;
using pair::Signal;
using api::pair::CameraLayout;
using api::pair::Device;
using api::pair::PairLinkState;
using api::pair::Role;
using api::pair::Source;

// "Host" or "Guest", as log lines print a role.
std::string_view role_text(Role role);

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

// One frame's text; an error for anything that isn't one whole command.
Result<ToHelper> read_to_helper(std::string_view text);

struct DevicesRecord {
    std::vector<Device> microphones;
    std::vector<Device> cameras;
    std::optional<std::string> default_microphone;
    std::optional<std::string> default_camera;
    bool operator==(const DevicesRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(DevicesRecord, (), (microphones, cameras, default_microphone, default_camera))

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
    DevicesRecord devices;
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
std::string write_devices(const DevicesRecord& devices);

} // namespace wyvel::pair_helper

namespace wyvel::codec {

template <>
struct Options<pair_helper::to_helper::Start> {
    static constexpr bool object_only = true;
    static constexpr FieldOption fields[] = {
        {.member = "role", .required = true},
        {.member = "you", .required = true},
        {.member = "peers", .required = true},
        {.member = "ice_servers", .required = true},
    };
};
template <>
struct Options<pair_helper::to_helper::PeerSignal> {
    static constexpr FieldOption fields[] = {{.member = "signal", .required = true}};
};
template <>
struct Options<pair_helper::to_helper::ControlOf> {
    static constexpr FieldOption fields[] = {{.member = "of", .required = true}};
};
template <>
struct Options<pair_helper::to_helper::Mute> {
    static constexpr FieldOption fields[] = {{.member = "muted", .required = true}};
};
template <>
struct Options<pair_helper::to_helper::Draw> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<pair_helper::to_helper::Camera> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<pair_helper::to_helper::Cameras> {
    static constexpr FieldOption fields[] = {{.member = "layout", .required = true},
                                             {.member = "hide_own", .name = "hide_own", .required = true}};
};
template <>
struct Options<pair_helper::to_helper::Hidden> {
    static constexpr FieldOption fields[] = {{.member = "apps", .required = true}};
};
template <>
struct Options<pair_helper::to_helper::Share> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<pair_helper::to_helper::PickWindow> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<pair_helper::ToHelper> {
    static constexpr std::string_view tag = "t";
    static constexpr std::string_view names[] = {
        "start",      "signal", "control", "controlOf", "mute",  "sharer",     "draw",
        "clearMarks", "camera", "cameras", "listSources", "useSource", "hidden", "share",
        "windows",    "pickWindow", "signallingBack", "devices", "end"};
};
template <>
struct Options<pair_helper::DevicesRecord> {
    static constexpr FieldOption fields[] = {{.member = "default_microphone", .omit_default = true},
                                             {.member = "default_camera", .omit_default = true}};
};
template <>
struct Options<pair_helper::from_helper::Window> {
    static constexpr FieldOption fields[] = {{.member = "by_settings", .omit_default = true}};
};
template <>
struct Options<pair_helper::FromHelper> {
    static constexpr std::string_view tag = "t";
    static constexpr std::string_view names[] = {
        "signal",  "connected",    "link",       "tookBack", "sharing", "noScreen",
        "picking", "speaking",     "talkingMuted", "marks",  "cameraOff", "sources",
        "leave",   "notice",       "window",     "pickingWindow", "hiddenBySettings", "devices"};
};

} // namespace wyvel::codec
