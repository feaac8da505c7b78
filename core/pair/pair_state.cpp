#include "core/pair/pair_state.hpp"

#include "core/api/event.hpp"
#include "core/api/state.hpp"
#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/config/config.hpp"
#include "core/config/pair_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/pair/pair_of.hpp"

namespace wyvel::pair {

namespace {

using api::pair::PairPersonView;
using api::pair::PairView;

std::optional<std::string> avatar_url(const std::optional<std::string>& avatar) {
    if (!avatar) return std::nullopt;
    return "data:image/jpeg;base64," + *avatar;
}

void fill_settings(PairView& view, const config::Config& config) {
    view.microphone = config.pair->microphone;
    view.camera_device = config.pair->camera;
    view.camera_layout = config.pair->camera_layout;
    view.hide_own_camera = config.pair->hide_own_camera;
}

// The asks made of `you` (the view's `asks`) and those `you` made of each person (`asked`).
void fill_asks(PairView& view, const AskLimits& limits, PeerId you) {
    const auto now = AskLimits::Clock::now();
    const auto wall = now_ms();
    for (const auto& [key, until] : limits.pending()) {
        const auto& [asker, asked, what] = key;
        if (until <= now) continue;
        if (asked == you) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            view.asks.push_back({asker, what, static_cast<std::uint64_t>(wall + left)});
        }
        if (asker == you)
            for (auto& person : view.people)
                if (person.id == asked) person.asked.push_back(what);
    }
}

PairView host_view(const engine::Engine& engine, const HostedCall& call, const config::Config& config,
                   bool talking_muted) {
    PairView view;
    view.role = api::pair::Role::host;
    view.state = call.state;
    view.message = call.message;
    if (call.state == "live" && call.tunnel_address)
        view.invite = links::host_invite_link(*call.tunnel_address, call.session.invite, links::tunnel_domain());
    view.name = pair_display_name(config);
    view.avatar = avatar_url(own_avatar_of(engine));
    view.you = 0;
    for (const auto& knock : call.session.knocks) view.waiting.push_back({knock.id, knock.name});
    for (const auto& person : call.session.people) {
        PairPersonView p;
        p.id = person.id;
        p.name = person.name;
        p.away = call.away.contains(person.id);
        if (auto link = call.link_states.find(person.id); link != call.link_states.end()) p.link = link->second;
        p.asks_control = call.asks_control.contains(person.id);
        p.asks_share = call.asks_share.contains(person.id);
        p.browser = call.browsers.contains(person.id);
        p.muted = call.muted.contains(person.id);
        p.speaking = call.speaking.contains(person.id) && !p.muted;
        if (auto avatar = call.avatars.find(person.id); avatar != call.avatars.end()) p.avatar = avatar_url(avatar->second);
        p.camera = call.cameras.contains(person.id);
        view.people.push_back(std::move(p));
    }
    view.control = call.session.control;
    if (view.control && call.session.control_of != 0) view.control_of = call.session.control_of;
    view.muted = call.muted_host;
    view.sharing = call.sharing;
    view.host_sharing = call.host_sharing;
    view.picking = call.picking && call.helper.has_value();
    view.no_screen = call.no_screen;
    view.speaking = call.speaking.contains(0) && !call.muted_host;
    view.call = call.number;
    view.helper = call.helper.has_value();
    view.relay = call.relay;
    if (call.site_share) view.site = call.site_share->site;
    view.sharer = call.sharer;
    if (call.terminal)
        view.terminal = api::pair::PairTerminalView{call.terminal->id,   call.terminal->site, call.terminal->title,
                                                    call.terminal->cols, call.terminal->rows, call.terminal->keys,
                                                    call.terminal_run};
    view.drawing = call.drawing;
    view.marking.assign(call.marking.begin(), call.marking.end());
    view.camera = call.camera;
    view.picking_window = call.picking_window && call.helper.has_value();
    view.window_overrides = call.windows.size();
    view.talking_muted = talking_muted && call.muted_host;
    fill_asks(view, call.asks, 0);
    fill_settings(view, config);
    return view;
}

PairView guest_view(const engine::Engine& engine, const JoinedCall& call, const config::Config& config,
                    bool talking_muted) {
    PairView view;
    view.role = api::pair::Role::guest;
    view.state = call.state;
    view.message = call.message;
    view.name = pair_display_name(config);
    view.avatar = avatar_url(own_avatar_of(engine));
    view.you = call.you;
    for (const auto& person : call.people) {
        PairPersonView p;
        p.id = person.id;
        p.name = person.name;
        if (auto link = call.link_states.find(person.id); link != call.link_states.end()) p.link = link->second;
        p.browser = call.browsers.contains(person.id);
        p.muted = call.muted_people.contains(person.id);
        p.speaking = call.speaking.contains(person.id) && !p.muted;
        if (auto avatar = call.avatars.find(person.id); avatar != call.avatars.end()) p.avatar = avatar_url(avatar->second);
        p.camera = call.cameras.contains(person.id);
        view.people.push_back(std::move(p));
    }
    view.muted = call.muted;
    view.host_sharing = call.host_sharing;
    view.sharing = call.sharing;
    view.helper = call.helper.has_value();
    view.control = call.control;
    if (view.control && call.control_of != 0) view.control_of = call.control_of;
    view.sharer = call.sharer;
    view.site = call.site;
    view.asked_share = call.asked_share;
    view.camera = call.camera;
    view.no_screen = call.no_screen;
    view.drawing = call.drawing;
    view.marking.assign(call.marking.begin(), call.marking.end());
    view.picking_window = call.picking_window && call.helper.has_value();
    view.window_overrides = call.windows.size();
    if (call.terminal)
        view.terminal = api::pair::PairTerminalView{call.terminal->id,   call.terminal->site, call.terminal->title,
                                                    call.terminal->cols, call.terminal->rows, call.terminal->keys,
                                                    call.terminal_run};
    view.call = call.number;
    view.talking_muted = talking_muted && call.muted;
    if (call.you) fill_asks(view, call.asks, *call.you);
    fill_settings(view, config);
    return view;
}

} // namespace

std::shared_ptr<PairState> make_state() { return std::make_shared<PairState>(); }

engine::EngineError no_call_error() { return engine::EngineError::invalid(std::string(no_call_text)); }

bool is_hosted_call(const engine::Engine& engine, std::uint64_t number) {
    if (!pair_of(engine)) return false;
    std::lock_guard hold(pair_of(engine)->lock);
    return pair_of(engine)->hosted && pair_of(engine)->hosted->number == number;
}

void set_hosted_state(engine::Engine& engine, std::uint64_t number, std::string state,
                      std::optional<std::string> tunnel_address, std::optional<std::string> message) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& hosted = pair_of(engine)->hosted;
        if (hosted && hosted->number == number) {
            hosted->state = std::move(state);
            hosted->tunnel_address = std::move(tunnel_address);
            hosted->message = std::move(message);
        }
    }
    engine::emit_state_changed(engine);
}

engine::EngineResult<void> ensure_no_pair_call(const engine::Engine& engine) {
    std::lock_guard hold(pair_of(engine)->lock);
    if (pair_of(engine)->hosted)
        return std::unexpected(engine::EngineError::invalid("You're already hosting a Rova call. End it first."));
    if (pair_of(engine)->joined && !pair_of(engine)->joined->finished())
        return std::unexpected(engine::EngineError::invalid("You're already in a Rova call. Leave it first."));
    return {};
}

std::string pair_display_name(const config::Config& config) {
    if (config.pair->name && !trim_unicode_space(*config.pair->name).empty()) return *config.pair->name;
    return api::default_pair_name();
}

std::optional<api::pair::PairView> build_pair_view(const engine::Engine& engine, const config::Config& config) {
    if (!pair_of(engine)) return std::nullopt;
    std::lock_guard hold(pair_of(engine)->lock);
    const auto& state = *pair_of(engine);
    std::optional<api::pair::PairView> view;
    if (state.hosted) view = host_view(engine, *state.hosted, config, state.talking_muted);
    else if (state.joined) view = guest_view(engine, *state.joined, config, state.talking_muted);
    if (view) view->devices = state.devices;
    return view;
}

void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state) {
    state.pair = build_pair_view(engine, config);
    state.pair_settings.relay_key_id = relay_key_id(engine);
    state.pair_settings.relay_key = state.pair_settings.relay_key_id.has_value();
    state.pair_settings.avatar = own_avatar(engine).has_value();
}

std::optional<std::string> own_avatar(const engine::Engine& engine) {
    std::lock_guard hold(pair_of(engine)->lock);
    return own_avatar_of(engine);
}

void set_own_avatar(engine::Engine& engine, std::optional<std::string> avatar) {
    std::lock_guard hold(pair_of(engine)->lock);
    own_avatar_of(engine) = std::move(avatar);
}

std::optional<std::string> relay_key_id(const engine::Engine& engine) {
    std::lock_guard hold(pair_of(engine)->lock);
    return pair_of(engine)->relay_key_id;
}

void set_relay_key_id(engine::Engine& engine, std::optional<std::string> id) {
    std::lock_guard hold(pair_of(engine)->lock);
    pair_of(engine)->relay_key_id = std::move(id);
}

void log_and_publish(engine::Engine& engine, std::string text) {
    log::info("wyvel::pair", text);
    if (events_of(engine)) events_of(engine)->send(api::NoticeEvent{std::move(text)});
}

} // namespace wyvel::pair
