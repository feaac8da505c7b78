#include "core/pair/shared/shared_terminal.hpp"

#include "core/api/event.hpp"
#include "core/base/text/base64.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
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

constexpr std::string_view log_target = "wyvel_core::engine::pair";
// A guest's keystrokes waiting for the terminal: 64 pieces of 16 KiB; more is dropped.
constexpr std::size_t input_pieces = 64;
// The base64 length of the largest piece a guest sends.
constexpr std::size_t input_text_limit = 21848;

// Output goes to the app guests only: a browser guest watches the screen and nothing else.
void send_to_app_guests(HostedCall& call, const Signal& message) {
    for (auto& [peer, link] : call.peer_links)
        if (!call.browsers.contains(peer)) link->send(message);
}

void send_to_all(HostedCall& call, const Signal& message) {
    for (auto& [peer, link] : call.peer_links) link->send(message);
}

// A fresh replay from the terminal's kept output; none when the terminal is gone.
std::optional<signal::TermOutput> replay_of(const engine::Engine& engine, const std::string& id) {
    if (!terminals_of(engine)) return std::nullopt;
    auto snapshot = terminals::terminal_output(*terminals_of(engine), id);
    if (!snapshot) return std::nullopt;
    return trim_shared_output(snapshot->first, snapshot->second);
}

bool is_current(const std::optional<HostedCall>& hosted, std::uint64_t number, std::uint32_t run) {
    return hosted && hosted->number == number && hosted->terminal && hosted->terminal_run == run;
}

// Passes the terminal's output, renames, resizes and its end on while it stays the shared one;
// a stopped or replaced share ends its pump at the next event without sending anything.
asio::awaitable<void> terminal_output_pump(std::shared_ptr<engine::Engine> engine, std::uint64_t number,
                                           std::uint32_t run, std::string id, api::EventChannel::Receiver events) {
    for (;;) {
        auto received = co_await events.recv();
        if (received.kind == RecvKind::closed) co_return;
        bool changed = false;
        bool ended = false;
        {
            std::lock_guard hold(pair_of(*engine)->lock);
            auto& hosted = pair_of(*engine)->hosted;
            if (!is_current(hosted, number, run)) co_return;
            if (received.kind == RecvKind::lagged) {
                if (auto replay = replay_of(*engine, id)) send_to_app_guests(*hosted, *replay);
            } else if (received.value) {
                if (auto* output = std::get_if<api::TerminalOutputEvent>(&*received.value)) {
                    if (output->id == id) send_to_app_guests(*hosted, signal::TermOutput{output->seq, output->data, false});
                } else if (auto* info = std::get_if<api::TerminalInfo>(&*received.value)) {
                    auto& term = *hosted->terminal;
                    if (info->id == id && (info->cols != term.cols || info->rows != term.rows || info->title != term.title)) {
                        term.cols = info->cols;
                        term.rows = info->rows;
                        term.title = info->title;
                        send_to_all(*hosted, signal::TermShared{term});
                        changed = true;
                    }
                } else if (auto* closed = std::get_if<api::TerminalClosedEvent>(&*received.value)) {
                    if (closed->id == id) {
                        hosted->terminal.reset();
                        hosted->terminal_input.reset();
                        send_to_all(*hosted, signal::TermShared{});
                        changed = ended = true;
                    }
                }
            }
        }
        if (changed) engine::emit_state_changed(*engine);
        if (ended) co_return;
    }
}

// Writes a guest's keystrokes into the terminal in arrival order, one piece at a time.
asio::awaitable<void> terminal_input_pump(std::shared_ptr<engine::Engine> engine, std::string id,
                                          std::shared_ptr<BoundedQueue<std::string>> queue) {
    while (auto bytes = co_await queue->recv()) {
        if (!terminals_of(*engine)) continue;
        auto work = [registry = terminals_of(*engine), id, bytes = std::move(*bytes)] {
            return terminals::write_terminal_input(*registry, id, bytes);
        };
        auto written = co_await run_blocking(std::move(work));
        if (written && !*written) log::debug(log_target, "pair terminal input", {{"error", written->error().text()}});
    }
}

} // namespace

signal::TermOutput trim_shared_output(std::string_view bytes, std::uint64_t seq) {
    if (bytes.size() > shared_replay_limit) {
        bytes = bytes.substr(bytes.size() - shared_replay_limit);
        if (auto lf = bytes.find('\n'); lf != std::string_view::npos) bytes.remove_prefix(lf + 1);
    }
    return {seq, base64_encode(bytes), true};
}

void send_shared_terminal(const HostedCall& call, PeerId peer, const LinkSender& link, const engine::Engine& engine) {
    if (!call.terminal) return;
    link->send(signal::TermShared{call.terminal});
    if (call.browsers.contains(peer)) return;
    if (auto replay = replay_of(engine, call.terminal->id)) link->send(*replay);
}

EngineResult<void> share_terminal(std::shared_ptr<engine::Engine> engine, const std::string& id) {
    if (!terminals_of(*engine)) return std::unexpected(EngineError::invalid("Terminals aren't ready yet."));
    auto info = terminals::get_terminal(*terminals_of(*engine), id);
    if (!info) return std::unexpected(EngineError::terminal(std::move(info.error())));
    if (!info->running) return std::unexpected(EngineError::invalid("That terminal has ended. Restart it, then share it."));
    // Subscribed before the snapshot: no output in between is lost.
    auto events = events_of(*engine)->subscribe();
    auto input = std::make_shared<TerminalInput>(input_pieces);
    auto queue = input->queue;
    std::uint64_t number = 0;
    std::uint32_t run = 0;
    {
        std::lock_guard hold(pair_of(*engine)->lock);
        auto& hosted = pair_of(*engine)->hosted;
        if (!hosted) return std::unexpected(no_call_error());
        run = ++hosted->terminal_run;
        number = hosted->number;
        hosted->terminal = SharedTerm{info->id, info->site, info->title, info->cols, info->rows, std::nullopt};
        hosted->terminal_input = std::move(input);
        send_to_all(*hosted, signal::TermShared{hosted->terminal});
        if (auto replay = replay_of(*engine, id)) send_to_app_guests(*hosted, *replay);
    }
    const auto executor = unstranded(supervisor_of(*engine)->executor());
    pair_of(*engine)->tasks.spawn(executor, terminal_output_pump(engine, number, run, id, std::move(events)));
    pair_of(*engine)->tasks.spawn(executor, terminal_input_pump(engine, id, std::move(queue)));
    log::info(log_target, "pair terminal shared with the call", {{"terminal", id}});
    engine::emit_state_changed(*engine);
    return {};
}

EngineResult<void> stop_terminal_share(engine::Engine& engine) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& hosted = pair_of(engine)->hosted;
        if (!hosted) return std::unexpected(no_call_error());
        if (hosted->terminal) {
            hosted->terminal.reset();
            hosted->terminal_input.reset();
            send_to_all(*hosted, signal::TermShared{});
        }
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
    if (!call.terminal) return std::unexpected(EngineError::invalid(std::string(host_shares_no_terminal)));
    if (!call.you || call.state != "in" || call.terminal->keys != call.you)
        return std::unexpected(EngineError::invalid("Only the host types in this terminal. Ask them for the keyboard."));
    if (!call.uplink)
        return std::unexpected(EngineError::invalid("Not connected to the host right now. Try again in a moment."));
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        (*call.uplink)->send(signal::TermInput{base64_encode(bytes.substr(at, piece))});
    return {};
}

bool forward_terminal_input(HostedCall& call, PeerId sender, std::string_view data) {
    if (!call.terminal || call.terminal->keys != sender || !call.terminal_input || data.size() > input_text_limit)
        return false;
    auto bytes = base64_decode_strict(data);
    if (!bytes || bytes->empty()) return false;
    if (call.terminal_input->queue->try_send(std::move(*bytes)) != TrySend::sent) {
        log::debug(log_target, "pair terminal input", {{"error", "the terminal is behind, so the keystrokes were dropped"}});
        return false;
    }
    return true;
}

EngineResult<std::pair<std::string, std::uint64_t>> shared_terminal_output(const engine::Engine& engine) {
    std::lock_guard hold(pair_of(engine)->lock);
    const auto& joined = pair_of(engine)->joined;
    if (!joined || !joined->terminal)
        return std::unexpected(EngineError::invalid(std::string(host_shares_no_terminal)));
    return std::pair{joined->terminal_output, joined->terminal_seq};
}

} // namespace wyvel::pair
