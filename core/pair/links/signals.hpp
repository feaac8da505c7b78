#pragma once
// The messages of a pair call's links: one JSON object per websocket message, its kind named by
// the member "t" first, the kind's members after it in a fixed order. Member names are written as
// they stand on the wire (`ice_servers` keeps its underscore).

#include "core/api/bodies/pair_bodies.hpp"
#include "core/base/result.hpp"
#include "core/codec/record_options.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::pair {

using PeerId = std::uint8_t;
using api::pair::AskFor;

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

// One compact JSON object.
std::string write_signal(const Signal& signal);
// One websocket message's text; an error for anything that isn't one whole Signal.
Result<Signal> read_signal(std::string_view text);

template <class T>
bool is(const Signal& signal) {
    return std::holds_alternative<T>(signal);
}

} // namespace wyvel::pair

namespace wyvel::codec {

template <>
struct Options<pair::IceServer> {
    static constexpr FieldOption fields[] = {{.member = "urls", .required = true}};
};
template <>
struct Options<pair::SharedTerm> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},   {.member = "site", .required = true},
        {.member = "title", .required = true}, {.member = "cols", .required = true},
        {.member = "rows", .required = true}, {.member = "keys", .omit_default = true},
    };
};
template <>
struct Options<pair::signal::Hello> {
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
struct Options<pair::signal::Admitted> {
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
struct Options<pair::signal::Joined> {
    static constexpr bool object_only = true;
    static constexpr FieldOption fields[] = {
        {.member = "peer", .required = true},
        {.member = "name", .required = true},
        {.member = "avatar", .omit_default = true},
        {.member = "browser", .omit_default = true},
    };
};
template <>
struct Options<pair::signal::Left> {
    static constexpr FieldOption fields[] = {{.member = "peer", .required = true}};
};
template <>
struct Options<pair::signal::Commit> {
    static constexpr FieldOption fields[] = {
        {.member = "from", .required = true}, {.member = "to", .required = true}, {.member = "hash", .omit_default = true}};
};
template <>
struct Options<pair::signal::Recall> {
    static constexpr FieldOption fields[] = {{.member = "from", .required = true}, {.member = "to", .required = true}};
};
template <>
struct Options<pair::signal::Offer> {
    static constexpr FieldOption fields[] = {
        {.member = "from", .required = true}, {.member = "to", .required = true}, {.member = "sdp", .required = true}};
};
template <>
struct Options<pair::signal::Answer> {
    static constexpr FieldOption fields[] = {
        {.member = "from", .required = true}, {.member = "to", .required = true}, {.member = "sdp", .required = true}};
};
template <>
struct Options<pair::signal::Ice> {
    static constexpr FieldOption fields[] = {
        {.member = "from", .required = true}, {.member = "to", .required = true},
        {.member = "mid", .required = true},  {.member = "index", .required = true},
        {.member = "candidate", .required = true}};
};
template <>
struct Options<pair::signal::ControlOf> {
    static constexpr FieldOption fields[] = {{.member = "of", .required = true}};
};
template <>
struct Options<pair::signal::Ask> {
    static constexpr FieldOption fields[] = {
        {.member = "from", .required = true}, {.member = "to", .required = true}, {.member = "what", .required = true}};
};
template <>
struct Options<pair::signal::AskAnswer> {
    static constexpr FieldOption fields[] = {{.member = "from", .required = true},
                                             {.member = "to", .required = true},
                                             {.member = "what", .required = true},
                                             {.member = "yes", .required = true}};
};
template <>
struct Options<pair::signal::Camera> {
    static constexpr FieldOption fields[] = {{.member = "from", .required = true}, {.member = "on", .required = true}};
};
template <>
struct Options<pair::signal::Muted> {
    static constexpr FieldOption fields[] = {{.member = "from", .required = true}, {.member = "muted", .required = true}};
};
template <>
struct Options<pair::signal::SiteShared> {
    static constexpr FieldOption fields[] = {{.member = "site", .omit_default = true}};
};
template <>
struct Options<pair::signal::SiteLink> {
    static constexpr FieldOption fields[] = {{.member = "url", .required = true}};
};
template <>
struct Options<pair::signal::TermShared> {
    static constexpr FieldOption fields[] = {{.member = "term", .omit_default = true}};
};
template <>
struct Options<pair::signal::TermOutput> {
    static constexpr FieldOption fields[] = {
        {.member = "seq", .required = true}, {.member = "data", .required = true}, {.member = "reset", .omit_default = true}};
};
template <>
struct Options<pair::signal::TermInput> {
    static constexpr FieldOption fields[] = {{.member = "data", .required = true}};
};
template <>
struct Options<pair::signal::AskShare> {
    static constexpr FieldOption fields[] = {{.member = "ask", .required = true}};
};
template <>
struct Options<pair::signal::Sharer> {
    static constexpr FieldOption fields[] = {{.member = "peer", .omit_default = true}};
};
template <>
struct Options<pair::signal::Back> {
    static constexpr FieldOption fields[] = {{.member = "peer", .required = true}};
};
template <>
struct Options<pair::Signal> {
    static constexpr std::string_view tag = "t";
    static constexpr std::string_view names[] = {
        "hello",  "waiting",   "admitted",   "joined",    "left",       "turnedAway", "full",      "inviteEnded",
        "commit", "recall",    "offer",      "answer",    "ice",        "control",    "controlOf", "askControl",
        "ask",    "askAnswer", "camera",     "muted",     "siteShared", "openSite",   "siteLink",  "termShared",
        "termOutput", "termInput", "askShare", "sharer", "stopShare",  "back",       "ping",      "pong",
        "bye"};
};

} // namespace wyvel::codec
