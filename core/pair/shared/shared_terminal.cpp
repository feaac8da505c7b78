#include "core/pair/shared/shared_terminal.hpp"

#include "core/api/event.hpp"
#include "core/base/text/base64.hpp"
#include "core/base/log.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/pair/guests/joining.hpp"
#include "core/pair/pair_of.hpp"
#include "core/pair/pair_state.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/terminals/terminal_registry.hpp"
#include "core/terminals/terminals_of.hpp"

namespace wyvel::pair {

namespace {

using engine::EngineError;
using engine::EngineResult;

// Output goes to the app guests only: a browser guest watches the screen and nothing else.
void send_to_app_guests(HostedCall& call, const Signal& message) {
    for (auto& [peer, link] : call.peer_links)
        if (!call.browsers.contains(peer)) link->send(message);
}

bool still_shared(const engine::Engine& engine, std::uint64_t number, std::uint32_t run) {
    std::lock_guard hold(pair_of(engine)->lock);
    const auto& hosted = pair_of(engine)->hosted;
    return hosted && hosted->number == number && hosted->terminal && hosted->terminal_run == run;
}

// Passes the terminal's output on while it stays the shared one.
asio::awaitable<void> terminal_output_pump(std::shared_ptr<engine::Engine> engine, std::uint64_t number,
                                           std::uint32_t run, std::string id, api::EventChannel::Receiver events) {
    while (still_shared(*engine, number, run)) {
        auto received = co_await events.recv();
        if (received.kind == RecvKind::closed) co_return;
        if (!received.value) continue;
        auto* output = std::get_if<api::TerminalOutputEvent>(&*received.value);
        if (!output || output->id != id) continue;
        std::lock_guard hold(pair_of(*engine)->lock);
        auto& hosted = pair_of(*engine)->hosted;
        if (!hosted || hosted->number != number || hosted->terminal_run != run) co_return;
        send_to_app_guests(*hosted, signal::TermOutput{output->seq, output->data, false});
    }
}

} // namespace

void send_shared_terminal(const HostedCall& call, PeerId peer, const LinkSender& link, const engine::Engine& engine) {
    if (!call.terminal) return;
    link->send(signal::TermShared{call.terminal});
    if (call.browsers.contains(peer) || !terminals_of(engine)) return;
    auto snapshot = terminals::terminal_output(*terminals_of(engine), call.terminal->id);
    if (snapshot) link->send(signal::TermOutput{snapshot->second, base64_encode(snapshot->first), true});
}

EngineResult<void> share_terminal(std::shared_ptr<engine::Engine> engine, const std::string& id) {
    if (!terminals_of(*engine)) return std::unexpected(EngineError::invalid("Terminals aren't ready yet."));
    auto info = terminals::get_terminal(*terminals_of(*engine), id);
    if (!info) return std::unexpected(EngineError::terminal(std::move(info.error())));
    if (!info->running) return std::unexpected(EngineError::invalid("That terminal has ended. Restart it, then share it."));
    // Subscribed before the snapshot: no output in between is lost.
    auto events = events_of(*engine)->subscribe();
    auto snapshot = terminals::terminal_output(*terminals_of(*engine), id);
    std::uint64_t number = 0;
    std::uint32_t run = 0;
    {
        std::lock_guard hold(pair_of(*engine)->lock);
        auto& hosted = pair_of(*engine)->hosted;
        if (!hosted) return std::unexpected(no_call_error());
        run = ++hosted->terminal_run;
        number = hosted->number;
        hosted->terminal = SharedTerm{info->id, info->site, info->title, info->cols, info->rows, std::nullopt};
        for (auto& [peer, link] : hosted->peer_links) link->send(signal::TermShared{hosted->terminal});
        if (snapshot) send_to_app_guests(*hosted, signal::TermOutput{snapshot->second, base64_encode(snapshot->first), true});
    }
    pair_of(*engine)->tasks.spawn(unstranded(supervisor_of(*engine)->executor()),
                              terminal_output_pump(engine, number, run, id, std::move(events)));
    engine::emit_state_changed(*engine);
    return {};
}

EngineResult<void> stop_terminal_share(engine::Engine& engine) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& hosted = pair_of(engine)->hosted;
        if (!hosted) return std::unexpected(no_call_error());
        if (!hosted->terminal) return std::unexpected(EngineError::invalid("No terminal is shared in this call."));
        hosted->terminal.reset();
        ++hosted->terminal_run;
        for (auto& [peer, link] : hosted->peer_links) link->send(signal::TermShared{});
    }
    engine::emit_state_changed(engine);
    return {};
}

EngineResult<void> give_terminal_keys(engine::Engine& engine, std::optional<PeerId> peer) {
    std::string id;
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& hosted = pair_of(engine)->hosted;
        if (!hosted) return std::unexpected(no_call_error());
        auto& call = *hosted;
        if (!call.terminal) return std::unexpected(EngineError::invalid("You aren't sharing a terminal with the call."));
        if (peer) {
            if (!call.session.has_person(*peer)) return std::unexpected(EngineError::invalid("They aren't in the call."));
            if (call.browsers.contains(*peer)) return std::unexpected(EngineError::invalid(std::string(browser_guest_text)));
            if (call.away.contains(*peer))
                return std::unexpected(
                    EngineError::invalid("Their connection dropped. Give them the keyboard once they're back."));
        }
        call.terminal->keys = peer;
        id = call.terminal->id;
        for (auto& [person, link] : call.peer_links) link->send(signal::TermShared{call.terminal});
    }
    log::info("wyvel_core::engine::pair", "pair terminal keyboard",
              {{"terminal", id}, {"peer", peer ? std::to_string(*peer) : std::string("host")}});
    engine::emit_state_changed(engine);
    return {};
}

EngineResult<void> type_in_shared_terminal(engine::Engine& engine, std::string_view bytes) {
    constexpr std::size_t piece = 16384;
    std::lock_guard hold(pair_of(engine)->lock);
    auto& joined = pair_of(engine)->joined;
    if (pair_of(engine)->hosted || !joined) return std::unexpected(no_call_error());
    auto& call = *joined;
    if (!call.terminal) return std::unexpected(EngineError::invalid("The host isn't sharing a terminal with the call."));
    if (!call.you || call.state != "in" || call.terminal->keys != call.you)
        return std::unexpected(EngineError::invalid("Only the host types in this terminal. Ask them for the keyboard."));
    if (!call.uplink)
        return std::unexpected(EngineError::invalid("Not connected to the host right now. Try again in a moment."));
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        (*call.uplink)->send(signal::TermInput{base64_encode(bytes.substr(at, piece))});
    return {};
}

std::optional<std::pair<std::string, std::string>> terminal_input_from(const HostedCall& call, PeerId sender,
                                                                        const std::string& data) {
    if (!call.terminal || call.terminal->keys != sender) return std::nullopt;
    auto bytes = base64_decode_strict(data);
    if (!bytes || bytes->empty()) return std::nullopt;
    return std::pair{call.terminal->id, std::move(*bytes)};
}

EngineResult<std::pair<std::string, std::uint64_t>> shared_terminal_output(const engine::Engine& engine) {
    std::lock_guard hold(pair_of(engine)->lock);
    const auto& joined = pair_of(engine)->joined;
    if (!joined || !joined->terminal)
        return std::unexpected(EngineError::invalid("No terminal is shared in this call."));
    return std::pair{joined->terminal_output, joined->terminal_seq};
}

} // namespace wyvel::pair
