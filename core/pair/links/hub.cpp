/*
 * Serves the guests' signalling links for a hosted call, from the first hello to the clean-up
 * after the link ends. For each socket a reading and a writing coroutine run side by side, joined
 * by a link queue. A new guest waits as a knock until admit_guest turns the knock into a person; a
 * returning guest skips that step with a rejoin key. From then on link_people maps the link's id
 * to the person, and their messages are applied or passed on under that identity. The call's state
 * is guarded by the pair lock: functions that take a HostedCall& expect it held, and state changes
 * are emitted once it is released.
 */
#include "core/pair/links/hub.hpp"

#include "core/base/log.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/pair/avatars.hpp"
#include "core/pair/pair_of.hpp"
#include "core/pair/shared/control.hpp"
#include "core/pair/links/frame_reader.hpp"
#include "core/pair/pair_state.hpp"
#include "core/pair/shared/shared_terminal.hpp"
#include "core/pair/shared/site_share.hpp"
#include "core/proxy/tunnel/pair_slot.hpp"
#include "core/supervisor/supervisor.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <openssl/rand.h>

namespace wyvel::pair {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using engine::EngineError;
using engine::EngineResult;

constexpr std::string_view log_target = "wyvel_core::engine::pair";

// What a link's reader learnt, for the clean-up at its end.
struct LinkRun {
    // The knock id for a first-time guest, or a generated link id for a returning one. While it is
    // empty, end_link has no call state to clear.
    std::optional<std::uint32_t> id;
    // Decides in end_link whether the guest leaves at once or is kept as away.
    bool bye = false;
    // Set once the hello has led to a knock or a rejoin; ping_link stays quiet until then.
    bool accepted = false;
};

void send_to_helper(HostedCall& call, const Signal& signal) {
    if (call.helper) (*call.helper)->send_command(to_helper::PeerSignal{signal});
}

// Every guest with a live link, and the helper.
void broadcast(HostedCall& call, const Signal& signal, std::optional<PeerId> except = std::nullopt) {
    // Walks the guests' links only, so callers tell the helper separately. With `except` left
    // empty nobody is skipped, because no peer id equals an empty optional.
    for (auto& [peer, link] : call.peer_links)
        if (peer != except) link->send(signal);
}

// An owner of 0 is the host, and then the plain Control form is enough. For anyone else's screen
// the owner is named too.
Signal control_signal(const PairSession& session) {
    if (session.control_of != 0) return signal::ControlOf{session.control, session.control_of};
    return signal::Control{session.control};
}

} // namespace

void send_to_peers(HostedCall& call, const Signal& signal) { broadcast(call, signal); }

// Reads the session, so control must already be updated there before this is called. The helper
// gets its own command form instead of the signal.
void announce_control(HostedCall& call) {
    const auto signal = control_signal(call.session);
    broadcast(call, signal);
    if (call.helper) (*call.helper)->send_command(control_command(call.session.control, call.session.control_of));
}

ToHelper control_command(std::optional<PeerId> control, PeerId of) {
    if (of != 0) return to_helper::ControlOf{control, of};
    return to_helper::Control{control};
}

namespace {

// Brings a link up to date right after Admitted, which introduces the ids used here. Only what is
// switched on is sent, so no message about a person means unmuted with the camera off. Id 0 stands
// for the host.
void send_call_state(const HostedCall& call, const LinkSender& link) {
    link->send(control_signal(call.session));
    if (call.muted_host) link->send(signal::Muted{0, true});
    for (auto peer : call.muted) link->send(signal::Muted{peer, true});
    if (call.camera) link->send(signal::Camera{0, true});
    for (auto peer : call.cameras) link->send(signal::Camera{peer, true});
    if (call.site_share) link->send(signal::SiteShared{call.site_share->site});
    if (call.sharer) link->send(signal::Sharer{call.sharer, call.host_sharing});
}

// Builds the guest's first view of the call: the host as 0, then everyone but the guest. With
// people 1 and 2 and `you` = 2, the peers are 0 and 1, and avatars are looked up for just those.
// The browsers list is copied whole and may include the guest.
signal::Admitted admitted_for(const HostedCall& call, PeerId you, const std::string& host_name,
                              const std::optional<std::string>& own_avatar, std::string rejoin) {
    signal::Admitted admitted;
    admitted.you = you;
    admitted.peers.emplace_back(0, host_name);
    for (const auto& person : call.session.people)
        if (person.id != you) admitted.peers.emplace_back(person.id, person.name);
    admitted.ice_servers = call.ice_servers;
    admitted.rejoin = std::move(rejoin);
    admitted.screen = call.host_sharing;
    for (const auto& [peer, name] : admitted.peers) {
        if (peer == 0) {
            if (own_avatar) admitted.avatars.emplace_back(0, *own_avatar);
        } else if (auto found = call.avatars.find(peer); found != call.avatars.end()) {
            admitted.avatars.emplace_back(peer, found->second);
        }
    }
    admitted.browsers.assign(call.browsers.begin(), call.browsers.end());
    return admitted;
}

// Forgets a guest who is no longer among the people, and tells everyone.
void drop_peer(HostedCall& call, PeerId peer, bool control_changed) {
    // Both callers have already taken the guest out of people, peer_links, rejoin_keys and away,
    // so the broadcasts below don't reach the one who left. What remains here is the state kept
    // per person.
    forget_site_tokens(call, peer);
    call.certificates.erase(peer);
    call.browsers.erase(peer);
    call.avatars.erase(peer);
    call.asks_share.erase(peer);
    // An empty sharer equals no peer, so this runs only when the leaving guest was the one
    // sharing. The host's own sharing flag is sent along unchanged.
    if (call.sharer == peer) {
        call.sharer.reset();
        broadcast(call, signal::Sharer{std::nullopt, call.host_sharing});
    }
    call.link_states.erase(peer);
    call.asks_control.erase(peer);
    call.muted.erase(peer);
    call.cameras.erase(peer);
    call.marking.erase(peer);
    call.speaking.erase(peer);
    broadcast(call, signal::Left{peer});
    send_to_helper(call, signal::Left{peer});
    // The caller has already reset session.control, so this announces that nobody is in control.
    if (control_changed) announce_control(call);
}

// True for either end of a control session: with control = 2 and control_of = 3, the departure of
// 2 or of 3 ends it. Ask before control is reset, since an empty control gives false.
bool control_changes(const PairSession& session, PeerId peer) {
    return session.control && (*session.control == peer || session.control_of == peer);
}

// A guest who left for good: the others are told.
void remove_guest(HostedCall& call, PeerId peer) {
    const bool changed = control_changes(call.session, peer);
    // These go even when the person is no longer listed, so no old key or away entry outlives the
    // early return below.
    call.away.erase(peer);
    call.rejoin_keys.erase(peer);
    auto found = std::ranges::find(call.session.people, peer, &Person::id);
    if (found == call.session.people.end()) return;
    call.session.people.erase(found);
    if (changed) call.session.control.reset();
    if (auto link = call.peer_links.find(peer); link != call.peer_links.end()) {
        // The link leaves peer_links before drop_peer broadcasts, so the departing guest isn't
        // sent their own Left.
        link->second->finish();
        call.peer_links.erase(link);
    }
    drop_peer(call, peer, changed);
    log::info(log_target, "pair guest left", {{"peer", std::to_string(peer)}});
}

// The call may have ended or been replaced while the timer slept, which the number check catches.
// The drop check catches a guest who came back: if drop 5 was followed by a return and then drop
// 6, the timer for 5 finds 6 and does nothing, leaving the decision to the later timer.
void expire_away_guest(engine::Engine& engine, std::uint64_t number, PeerId peer, std::uint32_t drop) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& hosted = pair_of(engine)->hosted;
        if (!hosted || hosted->number != number) return;
        auto away = hosted->away.find(peer);
        if (away == hosted->away.end() || away->second != drop) return;
        remove_guest(*hosted, peer);
    }
    engine::emit_state_changed(engine);
}

// A guest's return doesn't cancel this timer; it still fires and relies on the checks in
// expire_away_guest. The shared pointer keeps the engine alive through the sleep, and no lock is
// held meanwhile.
asio::awaitable<void> away_timer(std::shared_ptr<engine::Engine> engine, std::uint64_t number, PeerId peer,
                                 std::uint32_t drop) {
    co_await sleep_for(pair_of(*engine)->times.away);
    expire_away_guest(*engine, number, peer, drop);
}

// Puts a new guest in the waiting list and returns the knock id, which also serves as the link's
// id. On refusal the final message is already queued, so the caller only has to end the link.
std::optional<std::uint32_t> register_knock(engine::Engine& engine, const LinkSender& link, const signal::Hello& hello,
                                            std::optional<std::string> avatar) {
    std::uint32_t id = 0;
    std::string name;
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& hosted = pair_of(engine)->hosted;
        if (!hosted) {
            link->send_final(signal::InviteEnded{});
            return std::nullopt;
        }
        auto knocked = hosted->session.knock(hello.token, hello.name);
        if (!knocked) {
            const auto error = knocked.error();
            // Only lack of room is reported as Full; every other refusal reads as an ended invite.
            if (error == JoinError::call_full || error == JoinError::too_many_waiting) link->send_final(signal::Full{});
            else link->send_final(signal::InviteEnded{});
            return std::nullopt;
        }
        id = *knocked;
        hosted->knock_links[id] = link;
        if (hello.browser) hosted->knock_browsers.insert(id);
        if (avatar) hosted->knock_avatars[id] = std::move(*avatar);
        link->send(signal::Waiting{});
        // The notice uses the name stored with the knock, not the one in the hello.
        for (const auto& knock : hosted->session.knocks)
            if (knock.id == id) name = knock.name;
    }
    log::info(log_target, "pair guest is waiting", {{"knock", std::to_string(id)}});
    bool notify = true;
    {
        std::lock_guard hold(pair_of(engine)->lock);
        // Limits notices when many guests knock: the third one waiting is still announced, while a
        // fourth makes the count 4 and stays silent. The state change is emitted either way.
        if (pair_of(engine)->hosted && pair_of(engine)->hosted->session.knocks.size() > 3) notify = false;
    }
    if (notify) log_and_publish(engine, name + " wants to join your Rova call.");
    engine::emit_state_changed(engine);
    return id;
}

// Gives a known person a new link without asking the host again. An empty result means there is no
// call, no matching key, or a person no longer in the call; the caller sends the refusal.
std::optional<std::uint32_t> rejoin_guest(engine::Engine& engine, const LinkSender& link, const std::string& token,
                                          std::optional<std::string> avatar) {
    const auto host_name = pair_display_name(engine::config_snapshot(engine));
    PeerId peer = 0;
    std::uint32_t link_id = 0;
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& hosted = pair_of(engine)->hosted;
        if (!hosted) return std::nullopt;
        std::optional<PeerId> found;
        for (const auto& [person, key] : hosted->rejoin_keys)
            if (links::invite_code_matches(key, token)) found = person;
        if (!found || !hosted->session.has_person(*found)) return std::nullopt;
        peer = *found;
        // Disarms the pending away timer, which will find no entry for this guest.
        hosted->away.erase(peer);
        if (avatar) hosted->avatars[peer] = std::move(*avatar);
        else hosted->avatars.erase(peer);
        // Keeps 31 bits of the counter and sets the top bit, so the first rejoin gets 0x80000001.
        // Rejoin ids and knock ids are both keys in link_people; the top bit keeps them apart as
        // long as knock ids stay below 0x80000000.
        hosted->rejoin_counter = (hosted->rejoin_counter + 1) & 0x7fffffffu;
        link_id = hosted->rejoin_counter | 0x80000000u;
        // Admitted must be queued first, because the state that follows refers to people by the
        // ids it introduces. The guest keeps the same rejoin token.
        link->send(admitted_for(*hosted, peer, host_name, own_avatar_of(engine), token));
        send_call_state(*hosted, link);
        send_shared_terminal(*hosted, peer, link, engine);
        // The old socket may not have noticed its loss yet. Once it is replaced here, its end_link
        // sees a different link in peer_links and doesn't mark the guest as away.
        if (auto old = hosted->peer_links.find(peer); old != hosted->peer_links.end() && old->second != link)
            old->second->finish();
        hosted->peer_links[peer] = link;
        hosted->link_people[link_id] = peer;
        if (hosted->helper) (*hosted->helper)->send_command(to_helper::SignallingBack{peer});
        // The new link is already in peer_links, so the guest has to be excluded from the news of
        // their own return.
        broadcast(*hosted, signal::Back{peer}, peer);
    }
    log::info(log_target, "pair guest is back", {{"peer", std::to_string(peer)}});
    engine::emit_state_changed(engine);
    return link_id;
}

// A message between two people goes on only from its own sender, to someone else in the call.
template <class M>
void relay_between(HostedCall& call, PeerId sender, const M& message) {
    if (message.from != sender || message.to == sender) return;
    if (message.to == 0) {
        send_to_helper(call, message);
        return;
    }
    // A target without a live link, such as a guest who is away, gets nothing; the message isn't
    // kept for later.
    if (auto link = call.peer_links.find(message.to); link != call.peer_links.end()) link->second->send(message);
}

} // namespace

void relay_from_host_helper(HostedCall& call, const Signal& message) {
    // The sender is fixed as 0, so a message that names a guest as its origin is dropped, and so
    // is one addressed back to the host.
    with_media_negotiation(message, [&](const auto& m) { relay_between(call, 0, m); });
}

namespace {

// Applies one message under a single hold of the lock. The notice and the changed flag are only
// collected there and acted on after the lock is released.
void handle_guest_signal(engine::Engine& engine, std::uint32_t link_id, const LinkSender& link, Signal message) {
    bool changed = false;
    std::optional<std::string> notice;
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& hosted = pair_of(engine)->hosted;
        if (!hosted) return;
        if (is<signal::Ping>(message)) {
            link->send(signal::Pong{});
            return;
        }
        auto person = hosted->link_people.find(link_id);
        if (person == hosted->link_people.end()) return;  // still waiting: only pings count
        const PeerId sender = person->second;
        changed = apply_guest_turn_signal(*hosted, sender, message, notice);
        // A return inside this visitor leaves only the lambda, so a change or notice from
        // apply_guest_turn_signal above still takes effect. The branches only ever set `changed`
        // to true.
        std::visit(
            [&](auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, signal::Commit> || std::is_same_v<M, signal::Recall> ||
                              std::is_same_v<M, signal::Offer> || std::is_same_v<M, signal::Answer> ||
                              std::is_same_v<M, signal::Ice>) {
                    relay_between(*hosted, sender, m);
                } else if constexpr (std::is_same_v<M, signal::Muted>) {
                    // The sender comes from the link, not the message, so a guest can report only
                    // their own microphone.
                    if (m.from != sender) return;
                    if (m.muted) {
                        hosted->muted.insert(sender);
                    } else {
                        hosted->muted.erase(sender);
                        // Unmuting makes an open request for the microphone pointless, so it is
                        // dropped. Switching the camera on does the same for camera requests
                        // below.
                        hosted->asks.forget(sender, AskFor::mic);
                    }
                    broadcast(*hosted, m, sender);
                    send_to_helper(*hosted, m);
                    changed = true;
                } else if constexpr (std::is_same_v<M, signal::Ask>) {
                    // Checked again here: a guest's own daemon may not be the one that sent it.
                    if (m.from != sender || check_host_ask(*hosted, sender, m.to, m.what)) return;
                    // A result from try_ask stops the ask here, before the person asked hears of
                    // it.
                    if (hosted->asks.try_ask(sender, m.to, m.what, AskLimits::Clock::now())) return;
                    // The host has no peer link, so an ask addressed to 0 becomes a notice on this
                    // machine.
                    if (m.to == 0) {
                        const auto* asker = hosted->session.person(sender);
                        notice = (asker ? asker->name : std::string()) + " " + std::string(ask_notice_text(m.what));
                    } else if (auto target = hosted->peer_links.find(m.to); target != hosted->peer_links.end())
                        target->second->send(m);
                    changed = true;
                } else if constexpr (std::is_same_v<M, signal::AskAnswer>) {
                    if (m.from != sender) return;
                    // The roles are swapped compared with the ask: if guest 2 asked guest 3, the
                    // answer has from = 3 and to = 2, and is settled as asker 2, answerer 3. An
                    // answer that settle refuses isn't passed on.
                    if (!hosted->asks.settle(m.to, sender, m.what, m.yes, AskLimits::Clock::now())) return;
                    if (auto target = hosted->peer_links.find(m.to); target != hosted->peer_links.end())
                        target->second->send(m);
                    changed = true;
                } else if constexpr (std::is_same_v<M, signal::TermInput>) {
                    forward_terminal_input(*hosted, sender, m.data);
                } else if constexpr (std::is_same_v<M, signal::OpenSite>) {
                    send_site_link(*hosted, sender);
                } else if constexpr (std::is_same_v<M, signal::Camera>) {
                    if (m.from != sender) return;
                    if (m.on) {
                        hosted->cameras.insert(sender);
                        hosted->asks.forget(sender, AskFor::camera);
                    } else {
                        hosted->cameras.erase(sender);
                    }
                    broadcast(*hosted, m, sender);
                    send_to_helper(*hosted, m);
                    changed = true;
                }
            },
            message);
    }
    if (notice) log_and_publish(engine, std::move(*notice));
    if (changed) engine::emit_state_changed(engine);
}

// The clean-up when a link ends: a waiting guest is forgotten, a guest who said bye leaves, and a
// guest whose link dropped is away for a while.
void end_link(const std::shared_ptr<engine::Engine>& engine, const LinkRun& run, const LinkSender& link) {
    link->close();
    if (run.id) {
        std::lock_guard hold(pair_of(*engine)->lock);
        auto& hosted = pair_of(*engine)->hosted;
        if (hosted) {
            // For a guest already admitted, turned away or rejoined, the knock entries under this
            // id are gone and these erasures do nothing.
            const auto id = *run.id;
            hosted->knock_browsers.erase(id);
            hosted->knock_avatars.erase(id);
            hosted->knock_links.erase(id);
            std::erase_if(hosted->session.knocks, [id](const Knock& knock) { return knock.id == id; });
            if (auto person = hosted->link_people.find(id); person != hosted->link_people.end()) {
                const PeerId peer = person->second;
                hosted->link_people.erase(person);
                auto current = hosted->peer_links.find(peer);
                // Only the guest's current link may change their standing. After a rejoin another
                // link is stored, and after a removal by the host there is none, so in both cases
                // the end of this socket is ignored.
                if (current != hosted->peer_links.end() && current->second == link) {
                    if (run.bye) {
                        remove_guest(*hosted, peer);
                    } else {
                        // Only the link goes. The person, their avatar and their rejoin key stay,
                        // which is what lets rejoin_guest find them.
                        hosted->peer_links.erase(current);
                        // The owner stays named: everyone learns whose screen is no longer steered.
                        if (hosted->session.control == peer) end_control(*hosted);
                        // Each drop gets its own number, stored in `away` and handed to the timer,
                        // so a timer can tell its own drop from a later one.
                        const auto drop = ++hosted->drop_counter;
                        hosted->away[peer] = drop;
                        // The timer has to outlive this link's coroutine, which is about to
                        // finish, so it is spawned among the pair tasks.
                        pair_of(*engine)->tasks.spawn(unstranded(supervisor_of(*engine)->executor()),
                                                  away_timer(engine, hosted->number, peer, drop));
                        log::info(log_target, "pair guest's connection dropped", {{"peer", std::to_string(peer)}});
                    }
                }
            }
        }
    }
    engine::emit_state_changed(*engine);
}

// Handles the link from hello to end. A return before `accepted` is set leaves no trace in the
// call; after that, end_link decides what becomes of the guest by `run->bye`.
asio::awaitable<void> read_guest(std::shared_ptr<engine::Engine> engine, FrameReader* reader, LinkSender link,
                                 LinkRun* run) {
    const auto times = pair_of(*engine)->times;
    auto first = co_await (reader->next_text() || sleep_for(times.hello));
    // Index 1 means the hello timer won, and an empty text means the stream ended. Either way the
    // link closes without a reply.
    if (first.index() != 0 || !std::get<0>(first)) co_return;
    auto hello_signal = read_signal(*std::get<0>(first));
    if (!hello_signal || !is<signal::Hello>(*hello_signal)) co_return;
    auto hello = std::get<signal::Hello>(std::move(*hello_signal));
    // A guest's avatar is made again here, never kept as sent.
    std::optional<std::string> avatar;
    if (hello.avatar && !hello.browser) {
        // The text is copied into the work and processed through run_blocking, outside the pair
        // lock. If it can't be normalised the guest still gets in, just without an avatar.
        auto work = [text = *hello.avatar] { return normalize_peer_avatar(text); };
        auto cleaned = co_await run_blocking(std::move(work));
        if (cleaned) avatar = std::move(*cleaned);
    }
    if (hello.rejoin) {
        auto id = rejoin_guest(*engine, link, *hello.rejoin, std::move(avatar));
        // A failed rejoin isn't turned into a knock; the guest is told the invite has ended.
        if (!id) {
            link->send_final(signal::InviteEnded{});
            co_return;
        }
        run->id = *id;
    } else {
        auto id = register_knock(*engine, link, hello, std::move(avatar));
        if (!id) co_return;
        run->id = *id;
    }
    run->accepted = true;
    while (true) {
        // The timer starts afresh on each pass, so any text puts off the timeout, even one that
        // can't be parsed.
        auto next = co_await (reader->next_text() || sleep_for(times.silence));
        if (next.index() == 1) {
            log::info("wyvel::pair", "pair signaling went silent");
            co_return;
        }
        auto& text = std::get<0>(next);
        if (!text) co_return;
        auto message = read_signal(*text);
        // Unlike a bad hello, an unreadable later message is skipped and the link stays up.
        if (!message) continue;
        if (is<signal::Bye>(*message)) {
            run->bye = true;
            co_return;
        }
        handle_guest_signal(*engine, *run->id, link, std::move(*message));
    }
}

// Never returns by itself; it is cancelled when read_guest, which it runs beside, finishes.
asio::awaitable<void> ping_link(LinkSender link, LinkRun* run, std::chrono::milliseconds period) {
    while (true) {
        co_await sleep_for(period);
        if (run->accepted) link->send(signal::Ping{});
    }
}

// The reader's side ends the link: what is queued is still written, for a little while.
asio::awaitable<void> read_side(std::shared_ptr<engine::Engine> engine, FrameReader* reader, LinkSender link,
                                LinkRun* run) {
    const auto period = pair_of(*engine)->times.ping;
    co_await (read_guest(engine, reader, link, run) || ping_link(link, run, period));
    // Lets write_side stop waiting for the peer once it has sent its close frame.
    link->reader_ended();
    link->finish();
    // Returning at once would cancel write_side, because the two are joined with `||`. The pause
    // gives it up to ten seconds to drain the queue, and the link ends sooner if writing finishes
    // first.
    co_await sleep_for(std::chrono::seconds(10));
}

asio::awaitable<void> write_side(proxy::ByteStream* stream, LinkSender link) {
    while (auto message = co_await link->next()) {
        // Bytes marked as a frame are ready for the wire; anything else is wrapped in a text frame
        // first.
        const std::string bytes = message->frame ? std::move(message->bytes) : text_frame(message->bytes);
        // A write can hang on a peer that doesn't read, so closing the link also ends the wait.
        // Index 1 means closed, and false means the write failed.
        auto written = co_await (stream->write(bytes) || link->wait_closed());
        if (written.index() == 1 || !std::get<0>(written)) {
            link->close();
            co_return;
        }
    }
    // A link closed for falling behind gets no close frame: its reader isn't reading.
    if (link->overflowed()) co_return;
    co_await stream->write(close_frame(1000));
    co_await stream->shutdown_send();
    // Our close ends the link only once the peer answers it: until then the last message may
    // still be on its way through the tunnel.
    co_await (link->wait_reader_ended() || sleep_for(std::chrono::seconds(2)));
}

} // namespace

void send_helper_end(const LinkSender& helper) { helper->send_command(to_helper::End{}, true); }

// Owns the stream, reader and run state for the whole link. The two sides hold plain pointers to
// them, which stay valid because `||` cancels the slower side and waits for it before going on.
asio::awaitable<void> serve_guest_socket(std::weak_ptr<engine::Engine> weak, std::unique_ptr<proxy::ByteStream> stream) {
    auto engine = weak.lock();
    if (!engine || !pair_of(*engine)) co_return;
    auto link = std::make_shared<LinkQueue>(pair_of(*engine)->times.link_queue_bytes);
    FrameReader reader(*stream, *link, proxy::pair_frame_limit);
    LinkRun run;
    co_await (read_side(engine, &reader, link, &run) || write_side(stream.get(), link));
    link->mark_done();
    if (link->overflowed()) log::info("wyvel::pair", "pair link fell too far behind and was closed");
    // Runs after both sides have stopped, so no further message from this link can arrive during
    // the clean-up.
    end_link(engine, run, link);
}

EngineResult<void> admit_guest(engine::Engine& engine, std::uint32_t knock_id) {
    const auto host_name = pair_display_name(engine::config_snapshot(engine));
    links::InviteCode rejoin{};
    // Drawn before the lock and before anything changes, so if no random bytes are available the
    // guest simply stays waiting.
    if (RAND_bytes(rejoin.data(), static_cast<int>(rejoin.size())) != 1)
        return std::unexpected(EngineError::invalid(links::invite_error_text(links::InviteError::no_random)));
    PeerId peer = 0;
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& hosted = pair_of(engine)->hosted;
        if (!hosted) return std::unexpected(no_call_error());
        auto admitted = hosted->session.admit(knock_id);
        if (!admitted) return std::unexpected(EngineError::invalid(join_error_text(admitted.error())));
        peer = *admitted;
        // The erase count tells whether the flag was set and clears the knock's entry in one step.
        const bool browser = hosted->knock_browsers.erase(knock_id) > 0;
        std::optional<std::string> avatar;
        if (auto found = hosted->knock_avatars.find(knock_id); found != hosted->knock_avatars.end()) {
            avatar = std::move(found->second);
            hosted->knock_avatars.erase(found);
        }
        auto found = hosted->knock_links.find(knock_id);
        if (found == hosted->knock_links.end()) {
            // The session has already added the person, so they are taken out again when the knock
            // has no link to carry the call.
            std::erase_if(hosted->session.people, [peer](const Person& p) { return p.id == peer; });
            return std::unexpected(EngineError::invalid(join_error_text(JoinError::not_waiting)));
        }
        auto link = std::move(found->second);
        hosted->knock_links.erase(found);
        if (browser) hosted->browsers.insert(peer);
        if (avatar) hosted->avatars[peer] = *avatar;
        link->send(admitted_for(*hosted, peer, host_name, own_avatar_of(engine), links::code_text(rejoin)));
        send_call_state(*hosted, link);
        send_shared_terminal(*hosted, peer, link, engine);
        hosted->rejoin_keys[peer] = rejoin;
        signal::Joined joined{peer, hosted->session.person(peer)->name, avatar, browser};
        // Sent before the new link enters peer_links below, so the others hear of the arrival and
        // the newcomer doesn't get their own Joined.
        broadcast(*hosted, joined);
        send_to_helper(*hosted, joined);
        hosted->peer_links[peer] = link;
        // The socket keeps its knock id for life. If knock 7 became person 2, messages arriving on
        // link 7 are handled as coming from 2.
        hosted->link_people[knock_id] = peer;
    }
    log::info(log_target, "pair guest let in", {{"peer", std::to_string(peer)}});
    engine::emit_state_changed(engine);
    return {};
}

EngineResult<void> turn_away_guest(engine::Engine& engine, std::uint32_t knock_id) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& hosted = pair_of(engine)->hosted;
        if (!hosted) return std::unexpected(no_call_error());
        auto& knocks = hosted->session.knocks;
        auto found = std::ranges::find(knocks, knock_id, &Knock::id);
        if (found == knocks.end()) return std::unexpected(EngineError::invalid(join_error_text(JoinError::not_waiting)));
        knocks.erase(found);
        hosted->knock_browsers.erase(knock_id);
        hosted->knock_avatars.erase(knock_id);
        // The final message is queued before the link is forgotten here. The socket's own end_link
        // later finds nothing left under this id.
        if (auto link = hosted->knock_links.find(knock_id); link != hosted->knock_links.end()) {
            link->second->send_final(signal::TurnedAway{});
            hosted->knock_links.erase(link);
        }
    }
    engine::emit_state_changed(engine);
    return {};
}

// The host's counterpart to remove_guest: a missing person is reported as an error, and the guest
// is sent a final Bye.
EngineResult<void> remove_person(engine::Engine& engine, PeerId peer) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& hosted = pair_of(engine)->hosted;
        if (!hosted) return std::unexpected(no_call_error());
        const bool changed = control_changes(hosted->session, peer);
        auto& people = hosted->session.people;
        auto found = std::ranges::find(people, peer, &Person::id);
        if (found == people.end()) return std::unexpected(EngineError::invalid(join_error_text(JoinError::not_in_call)));
        people.erase(found);
        if (changed) hosted->session.control.reset();
        // Without the key the guest can't return through rejoin_guest, and without the away entry
        // a pending timer has nothing to expire.
        hosted->rejoin_keys.erase(peer);
        hosted->away.erase(peer);
        if (auto link = hosted->peer_links.find(peer); link != hosted->peer_links.end()) {
            link->second->send_final(signal::Bye{});
            // With the link gone from peer_links, the socket's end isn't taken for a dropped
            // connection and no away period starts.
            hosted->peer_links.erase(link);
        }
        drop_peer(*hosted, peer, changed);
    }
    engine::emit_state_changed(engine);
    return {};
}

} // namespace wyvel::pair
