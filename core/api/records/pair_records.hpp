/*
 * Holds the pair call's state as plain value structs, with PairView at the top and the people,
 * knocks, asks, terminal and devices nested in it. Each struct is described to Boost.Describe,
 * which gives the codec its member names, and the Options specializations at the end say which
 * members a reader must find and which a writer may leave out. A new member therefore needs up to
 * three edits: the struct, its description and, where the codec's plain handling does not fit, an
 * Options row. Nothing here checks that values agree with one another, such as that a person in
 * control is among the people.
 */
#pragma once
// The pair call as the state record shows it to this user: the people in it, the guests knocking,
// the asks between them, the shared terminal and the pair helper's capture devices. The daemon
// leaves out members that hold nothing, so every member but the nine marked required has a value
// to fall back on.

#include "core/api/bodies/pair_bodies.hpp"
#include "core/codec/record_options.hpp"
#include "core/config/pair_devices.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::api::pair {

// Enumerator names double as the text on the wire, matched with case, so renaming one changes the
// format. The start command uses this enum too, and refuses a word such as owner.
enum class Role { host, guest };
BOOST_DESCRIBE_ENUM(Role, host, guest)

// How a person's media connection stands.
enum class PairLinkState { connecting, direct, relayed, failed };
// The helper's link report carries these same names, so a new state has to be known at both ends.
BOOST_DESCRIBE_ENUM(PairLinkState, connecting, direct, relayed, failed)

// A guest waiting to be let in; `id` is what admitting or turning away takes.
struct PairKnockView {
    // Wider than a person's 8-bit id and a separate number: a knock's id must not be used where a
    // person's is expected.
    std::uint32_t id = 0;
    std::string name;
    bool operator==(const PairKnockView&) const = default;
};
BOOST_DESCRIBE_STRUCT(PairKnockView, (), (id, name))

struct PairPersonView {
    // One byte, as in the pair messages, where 256 is refused as a peer. Zero is an ordinary id,
    // so it cannot stand for nobody.
    std::uint8_t id = 0;
    std::string name;
    bool away = false;  // unreachable for now; media may still flow
    // Starts as connecting, so a person whose media state has not been set is not shown as
    // connected.
    PairLinkState link = PairLinkState::connecting;
    bool asks_control = false;
    bool asks_share = false;
    bool browser = false;  // watching and talking only
    bool muted = false;
    bool speaking = false;
    std::optional<std::string> avatar;
    bool camera = false;
    std::vector<AskFor> asked;  // asked of this person and not answered yet
    bool operator==(const PairPersonView&) const = default;
};
// The codec sees only the members named here, while the defaulted comparison covers them all. A
// member added to the struct but forgotten in this list would make two views unequal without
// appearing in the record.
BOOST_DESCRIBE_STRUCT(PairPersonView, (),
                      (id, name, away, link, asks_control, asks_share, browser, muted, speaking, avatar, camera, asked))

struct PairAskView {
    std::uint8_t from = 0;
    AskFor what = AskFor::mic;
    std::uint64_t until_ms = 0;
    bool operator==(const PairAskView&) const = default;
};
BOOST_DESCRIBE_STRUCT(PairAskView, (), (from, what, until_ms))

struct PairTerminalView {
    std::string id;
    std::string site;
    std::string title;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    // Empty when nobody may type, which differs from 0, a valid person.
    std::optional<std::uint8_t> keys;  // the person who may type
    std::uint32_t run = 0;             // a new number is a new run of the same terminal
    bool operator==(const PairTerminalView&) const = default;
};
BOOST_DESCRIBE_STRUCT(PairTerminalView, (), (id, site, title, cols, rows, keys, run))

// The pair helper's microphones and cameras.
struct Devices {
    // An empty list is still sent, because both lists are required below. No devices and no answer
    // are thus told apart by the optional around this struct in PairView.
    std::vector<config::Device> microphones;
    std::vector<config::Device> cameras;
    std::optional<std::string> default_microphone;
    std::optional<std::string> default_camera;
    bool operator==(const Devices&) const = default;
};
BOOST_DESCRIBE_STRUCT(Devices, (), (microphones, cameras, default_microphone, default_camera))

struct PairView {
    Role role = Role::host;
    // Plain text and not an enum, so unlike role it is not checked against a fixed set of words on
    // reading.
    std::string state;
    std::optional<std::string> message;
    std::optional<std::string> invite;
    std::string name;
    std::optional<std::string> avatar;
    // Optional, as are control, control_of and sharer, because person 0 exists: test for a value,
    // not for non-zero.
    std::optional<std::uint8_t> you;
    std::vector<PairKnockView> waiting;
    std::vector<PairPersonView> people;
    std::optional<std::uint8_t> control;  // the person in control
    std::optional<std::uint8_t> control_of;
    bool muted = false;
    bool sharing = false;
    bool host_sharing = false;
    bool picking = false;
    bool no_screen = false;
    bool speaking = false;
    std::uint64_t call = 0;
    bool helper = false;
    bool relay = false;
    std::optional<std::string> site;
    std::optional<PairTerminalView> terminal;
    std::optional<std::uint8_t> sharer;
    bool asked_share = false;
    bool drawing = false;
    std::vector<std::uint8_t> marking;
    bool camera = false;
    std::vector<PairAskView> asks;
    bool picking_window = false;
    std::uint64_t window_overrides = 0;
    std::optional<Devices> devices;
    // Holds the whole device, as does camera_device, where the defaults in Devices are single
    // strings. The two cannot be compared directly.
    std::optional<config::Device> microphone;
    std::optional<config::Device> camera_device;
    config::CameraLayout camera_layout = config::CameraLayout::row;
    bool hide_own_camera = false;
    bool talking_muted = false;
    bool operator==(const PairView&) const = default;
};
// Names all members of the struct, and has to stay complete for the reason given at
// PairPersonView. The empty parentheses are the list of base classes.
BOOST_DESCRIBE_STRUCT(PairView, (),
                      (role, state, message, invite, name, avatar, you, waiting, people, control, control_of, muted,
                       sharing, host_sharing, picking, no_screen, speaking, call, helper, relay, site, terminal,
                       sharer, asked_share, drawing, marking, camera, asks, picking_window, window_overrides,
                       devices, microphone, camera_device, camera_layout, hide_own_camera, talking_muted))

} // namespace wyvel::api::pair

namespace wyvel::codec {

// Rows refer to members by text, so renaming a member means changing its row as well. The
// specializations have to be visible before the codec is first used on these types.
template <>
struct Options<api::pair::PairKnockView> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true}, {.member = "name", .required = true}};
};
template <>
struct Options<api::pair::PairPersonView> {
    // Six members are required and the rest fall back to their defaults. asks_share has no row, so
    // it is neither required nor marked for omission, unlike asks_control, which must be present.
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},     {.member = "name", .required = true},
        {.member = "away", .required = true},   {.member = "link", .required = true},
        {.member = "asks_control", .required = true}, {.member = "muted", .required = true},
        {.member = "browser", .omit_default = true},  {.member = "speaking", .omit_default = true},
        {.member = "avatar", .omit_default = true, .left_off = true},
        {.member = "camera", .omit_default = true},   {.member = "asked", .omit_default = true},
    };
};
template <>
struct Options<api::pair::PairAskView> {
    static constexpr FieldOption fields[] = {
        {.member = "from", .required = true},
        {.member = "what", .required = true},
        {.member = "until_ms", .required = true},
    };
};
template <>
struct Options<api::pair::PairTerminalView> {
    // keys is the one member without a row: a terminal nobody may type in is a valid record, so
    // its absence must not fail the read.
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},   {.member = "site", .required = true},
        {.member = "title", .required = true}, {.member = "cols", .required = true},
        {.member = "rows", .required = true}, {.member = "run", .required = true},
    };
};
template <>
struct Options<api::pair::Devices> {
    // Only the default names may be missing; a record without one of the two lists is refused.
    static constexpr FieldOption fields[] = {
        {.member = "microphones", .required = true},
        {.member = "cameras", .required = true},
        {.member = "default_microphone", .omit_default = true, .left_off = true},
        {.member = "default_camera", .omit_default = true, .left_off = true},
    };
};
// The daemon leaves out what holds nothing.
template <>
struct Options<api::pair::PairView> {
    // host_sharing, call and camera_layout have no row, so they are not required, nor are they
    // dropped when they hold their defaults. waiting and people are required even when empty,
    // whereas an empty asks or marking is omitted. Marking a further member required would refuse
    // records from a daemon that still leaves it out.
    static constexpr FieldOption fields[] = {
        {.member = "role", .required = true},
        {.member = "state", .required = true},
        {.member = "message", .omit_default = true},
        {.member = "invite", .omit_default = true},
        {.member = "name", .required = true},
        {.member = "avatar", .omit_default = true, .left_off = true},
        {.member = "you", .omit_default = true},
        {.member = "waiting", .required = true},
        {.member = "people", .required = true},
        {.member = "control", .omit_default = true},
        {.member = "control_of", .omit_default = true, .left_off = true},
        {.member = "muted", .required = true},
        {.member = "sharing", .required = true},
        {.member = "picking", .omit_default = true},
        {.member = "no_screen", .omit_default = true},
        {.member = "speaking", .omit_default = true},
        {.member = "helper", .required = true},
        {.member = "relay", .required = true},
        {.member = "site", .omit_default = true},
        {.member = "terminal", .omit_default = true},
        {.member = "sharer", .omit_default = true},
        {.member = "asked_share", .omit_default = true},
        {.member = "drawing", .omit_default = true},
        {.member = "marking", .omit_default = true},
        {.member = "camera", .omit_default = true},
        {.member = "asks", .omit_default = true},
        {.member = "picking_window", .omit_default = true},
        {.member = "window_overrides", .omit_default = true},
        {.member = "devices", .omit_default = true, .left_off = true},
        {.member = "microphone", .omit_default = true, .left_off = true},
        {.member = "camera_device", .omit_default = true, .left_off = true},
        {.member = "hide_own_camera", .omit_default = true},
        {.member = "talking_muted", .omit_default = true},
    };
};

} // namespace wyvel::codec
