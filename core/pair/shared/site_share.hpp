#pragma once
// A site the host shares with the call: the host hands each app guest who asks a one-time link
// through the call's tunnel, and the browser that opens it in time gets a cookie that opens the
// site while its guest stays in the call.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/pair/links/signals.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

struct HostedCall;

engine::EngineResult<void> share_site_with_call(engine::Engine& engine, std::string name);
engine::EngineResult<void> stop_site_share(engine::Engine& engine);
// A guest's ask for a link to the host's shared site; the link that came back.
asio::awaitable<engine::EngineResult<std::string>> open_shared_site(std::shared_ptr<engine::Engine> engine);

// The host's answer to a guest's `openSite`, under the pair lock.
void send_site_link(HostedCall& call, PeerId guest);
// The guest's side of the host's `siteLink`, under the pair lock.
struct JoinedCall;
void take_site_link(JoinedCall& call, std::string url);
// A person's links and browser sessions end with their place in the call.
void forget_site_tokens(HostedCall& call, PeerId person);

// The share listener's questions, each answered under the pair lock.
std::optional<std::string> open_site_link(engine::Engine& engine, std::string_view token);
std::optional<std::string> site_for_cookie(engine::Engine& engine, std::string_view cookie);

// An absolute http or https URL as it was given; none for anything else.
std::optional<std::string> web_link_only(std::string_view text);
// Whether a link the host sent can only open its shared site: https on the invite's host, under
// the one-time link path.
bool is_site_link_of(std::string_view url, std::string_view invite_host);

} // namespace wyvel::pair
