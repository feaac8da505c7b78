#pragma once
// The request records of the pair call: the on-or-off switch of camera, drawing, sharing and
// window picking, the shared window, source and terminal, the relay key, muting, asks, camera
// layout and capture devices. Each is read by the JSON body reader before its handler runs.
// Members not marked required take the initial values below when absent.

#include "core/codec/record_options.hpp"
#include "core/config/pair_devices.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace wyvel::api::pair {

struct OnBody {
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(OnBody, (), (on))

// A capture device, with its name as the user sees it: the one the settings keep.
using config::Device;

enum class SourceKind { screen, window };
BOOST_DESCRIBE_ENUM(SourceKind, screen, window)

// A screen or window to share; `app` is the program that owns a window. An empty `app` and a
// false `hidden` are left out.
struct Source {
    SourceKind kind = SourceKind::screen;
    std::uint64_t id = 0;
    std::string title;
    std::string app;
    bool hidden = false;
};
BOOST_DESCRIBE_STRUCT(Source, (), (kind, id, title, app, hidden))

using config::CameraLayout;

// What one participant asks another for.
enum class AskFor { mic, camera, screen, control };
BOOST_DESCRIBE_ENUM(AskFor, mic, camera, screen, control)

enum class DeviceKind { microphone, camera };
BOOST_DESCRIBE_ENUM(DeviceKind, microphone, camera)

struct ShownBody {
    bool shown = false;
};
BOOST_DESCRIBE_STRUCT(ShownBody, (), (shown))

// No source stops choosing one.
struct SourceBody {
    std::optional<Source> source;
};
BOOST_DESCRIBE_STRUCT(SourceBody, (), (source))

// The terminal to share.
struct TerminalBody {
    std::string id;
};
BOOST_DESCRIBE_STRUCT(TerminalBody, (), (id))

// The participant who gets the shared terminal's keys; none takes them back.
struct KeysBody {
    std::optional<std::uint8_t> peer;
};
BOOST_DESCRIBE_STRUCT(KeysBody, (), (peer))

// The relay service's key; `token` is its secret.
struct TurnKeyBody {
    std::string id;
    std::string token;
};
BOOST_DESCRIBE_STRUCT(TurnKeyBody, (), (id, token))

// A picture file's bytes as standard base64.
struct AvatarBody {
    std::string data;
};
BOOST_DESCRIBE_STRUCT(AvatarBody, (), (data))

// An invite link as the user copied it.
struct InviteBody {
    std::string invite;
};
BOOST_DESCRIBE_STRUCT(InviteBody, (), (invite))

struct MuteBody {
    bool muted = false;
};
BOOST_DESCRIBE_STRUCT(MuteBody, (), (muted))

struct AskBody {
    bool ask = false;
};
BOOST_DESCRIBE_STRUCT(AskBody, (), (ask))

struct CamerasBody {
    CameraLayout layout = CameraLayout::row;
    bool hide_own = false;
};
BOOST_DESCRIBE_STRUCT(CamerasBody, (), (layout, hide_own))

struct AskForBody {
    AskFor what = AskFor::mic;
};
BOOST_DESCRIBE_STRUCT(AskForBody, (), (what))

struct AnswerBody {
    AskFor what = AskFor::mic;
    bool yes = false;
};
BOOST_DESCRIBE_STRUCT(AnswerBody, (), (what, yes))

// No device goes back to the default one.
struct DeviceBody {
    DeviceKind kind = DeviceKind::microphone;
    std::optional<Device> device;
};
BOOST_DESCRIBE_STRUCT(DeviceBody, (), (kind, device))

} // namespace wyvel::api::pair

namespace wyvel::codec {

template <>
struct Options<api::pair::OnBody> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<api::pair::Source> {
    static constexpr FieldOption fields[] = {
        {.member = "kind", .required = true},
        {.member = "id", .required = true},
        {.member = "title", .required = true},
        {.member = "app", .omit_default = true},
        {.member = "hidden", .omit_default = true},
    };
};
template <>
struct Options<api::pair::ShownBody> {
    static constexpr FieldOption fields[] = {{.member = "shown", .required = true}};
};
template <>
struct Options<api::pair::TerminalBody> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true}};
};
template <>
struct Options<api::pair::TurnKeyBody> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true}, {.member = "token", .required = true}};
};
template <>
struct Options<api::pair::AvatarBody> {
    static constexpr FieldOption fields[] = {{.member = "data", .required = true}};
};
template <>
struct Options<api::pair::InviteBody> {
    static constexpr FieldOption fields[] = {{.member = "invite", .required = true}};
};
template <>
struct Options<api::pair::MuteBody> {
    static constexpr FieldOption fields[] = {{.member = "muted", .required = true}};
};
template <>
struct Options<api::pair::AskBody> {
    static constexpr FieldOption fields[] = {{.member = "ask", .required = true}};
};
template <>
struct Options<api::pair::CamerasBody> {
    static constexpr FieldOption fields[] = {{.member = "layout", .required = true}};
};
template <>
struct Options<api::pair::AskForBody> {
    static constexpr FieldOption fields[] = {{.member = "what", .required = true}};
};
template <>
struct Options<api::pair::AnswerBody> {
    static constexpr FieldOption fields[] = {{.member = "what", .required = true}, {.member = "yes", .required = true}};
};
template <>
struct Options<api::pair::DeviceBody> {
    static constexpr FieldOption fields[] = {{.member = "kind", .required = true}, {.member = "device", .left_off = true}};
};

} // namespace wyvel::codec
