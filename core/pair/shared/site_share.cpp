#include "core/pair/shared/site_share.hpp"

#include "core/base/log.hpp"
#include "core/base/text/url.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/pair/links/hub.hpp"
#include "core/links/invites.hpp"
#include "core/pair/pair_of.hpp"
#include "core/pair/pair_state.hpp"
#include "core/proxy/tunnel/pair_site_link.hpp"
#include "core/sites/folders/link_folder.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <openssl/crypto.h>

namespace wyvel::pair {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using engine::EngineError;
using Clock = std::chrono::steady_clock;

constexpr auto link_life = std::chrono::seconds(60);
// A guest asking again and again, or browsers trading links, can't grow the tables past these.
constexpr std::size_t link_token_limit = 256;
constexpr std::size_t session_token_limit = 256;

bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Looked for by comparing every entry in constant time: the tokens are the only secret here.
template <class Map>
typename Map::iterator find_secret(Map& map, std::string_view token) {
    auto found = map.end();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (same_secret(it->first, token)) found = it;
    return found;
}

std::optional<std::string> random_token() {
    auto bytes = links::new_invite_code();
    if (!bytes) return std::nullopt;
    return links::code_text(*bytes);
}

// The hosted call's share, under the pair lock; none without either.
SiteShare* hosted_share(engine::Engine& engine) {
    auto& hosted = pair_of(engine)->hosted;
    return hosted && hosted->site_share ? &*hosted->site_share : nullptr;
}

bool expired(Clock::time_point made, Clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - made) >= link_life;
}

} // namespace

engine::EngineResult<void> share_site_with_call(engine::Engine& engine, std::string name) {
    const std::string suffix = "." + engine::tld_snapshot(engine);
    while (name.size() >= suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(site.error());
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& hosted = pair_of(engine)->hosted;
        if (!hosted) return std::unexpected(no_call_error());
        hosted->site_share = SiteShare{.site = site->name, .link_tokens = {}, .session_tokens = {}};
        send_to_peers(*hosted, signal::SiteShared{site->name});
    }
    log::info("wyvel::pair", "pair site shared with the call", {{"site", site->name}});
    engine::emit_state_changed(engine);
    return {};
}

engine::EngineResult<void> stop_site_share(engine::Engine& engine) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& hosted = pair_of(engine)->hosted;
        if (!hosted) return std::unexpected(no_call_error());
        if (std::exchange(hosted->site_share, std::nullopt)) send_to_peers(*hosted, signal::SiteShared{});
    }
    engine::emit_state_changed(engine);
    return {};
}

asio::awaitable<engine::EngineResult<std::string>> open_shared_site(std::shared_ptr<engine::Engine> engine) {
    constexpr std::string_view no_link = "The host didn't send a link to the site. Try again in a moment.";
    auto wait = std::make_shared<SiteLinkWait>();
    std::string host;
    {
        std::lock_guard hold(pair_of(*engine)->lock);
        auto& joined = pair_of(*engine)->joined;
        if (!joined || pair_of(*engine)->hosted) co_return std::unexpected(no_call_error());
        if (!joined->site) co_return std::unexpected(EngineError::invalid("The host isn't sharing a site with the call."));
        if (!joined->uplink)
            co_return std::unexpected(EngineError::invalid("Not connected to the host right now. Try again in a moment."));
        if (auto earlier = std::exchange(joined->pending_site_link, wait)) {
            earlier->replaced = true;
            earlier->done.notify_one();
        }
        (*joined->uplink)->send(signal::OpenSite{});
        host = joined->host;
    }
    co_await (wait->done.wait() || sleep_for(pair_of(*engine)->times.site_link_wait));
    std::optional<std::string> url;
    {
        std::lock_guard hold(pair_of(*engine)->lock);
        auto& joined = pair_of(*engine)->joined;
        if (joined && joined->pending_site_link == wait) joined->pending_site_link.reset();
        if (!wait->replaced) url = std::move(wait->url);
    }
    if (!url) co_return std::unexpected(EngineError::invalid(std::string(no_link)));
    // Only the call's own link to its shared site is opened: anything else the host sends could
    // lead the guest's browser anywhere.
    if (!web_link_only(*url) || !is_site_link_of(*url, host))
        co_return std::unexpected(
            EngineError::invalid("The host's link to the site isn't a web address, so Quenlo didn't open it."));
    co_return std::move(*url);
}

void send_site_link(HostedCall& call, PeerId guest) {
    auto link = call.peer_links.find(guest);
    if (!call.tunnel_address || link == call.peer_links.end() || !call.site_share) return;
    auto& tokens = call.site_share->link_tokens;
    const auto now = Clock::now();
    std::erase_if(tokens, [&](const auto& entry) { return expired(entry.second.second, now); });
    if (tokens.size() >= link_token_limit) {
        auto oldest = std::ranges::min_element(tokens, {}, [](const auto& entry) { return entry.second.second; });
        tokens.erase(oldest);
    }
    auto token = random_token();
    if (!token) return;
    tokens[*token] = {guest, now};
    std::string base = *call.tunnel_address;
    while (base.ends_with('/')) base.pop_back();
    link->second->send(signal::SiteLink{base + std::string(proxy::pair_site_prefix) + *token});
}

void take_site_link(JoinedCall& call, std::string url) {
    auto wait = std::exchange(call.pending_site_link, nullptr);
    if (!wait) return;
    wait->url = std::move(url);
    wait->done.notify_one();
}

void forget_site_tokens(HostedCall& call, PeerId person) {
    if (!call.site_share) return;
    std::erase_if(call.site_share->link_tokens, [&](const auto& entry) { return entry.second.first == person; });
    std::erase_if(call.site_share->session_tokens, [&](const auto& entry) { return entry.second == person; });
}

std::optional<std::string> open_site_link(engine::Engine& engine, std::string_view token) {
    std::lock_guard hold(pair_of(engine)->lock);
    auto* share = hosted_share(engine);
    if (!share) return std::nullopt;
    auto found = find_secret(share->link_tokens, token);
    if (found == share->link_tokens.end()) return std::nullopt;
    const auto [guest, made] = found->second;
    share->link_tokens.erase(found);
    if (!pair_of(engine)->hosted->session.has_person(guest) || expired(made, Clock::now()))
        return std::nullopt;
    auto cookie = random_token();
    if (!cookie) return std::nullopt;
    if (share->session_tokens.size() >= session_token_limit) share->session_tokens.erase(share->session_tokens.begin());
    share->session_tokens[*cookie] = guest;
    return cookie;
}

std::optional<std::string> site_for_cookie(engine::Engine& engine, std::string_view cookie) {
    std::lock_guard hold(pair_of(engine)->lock);
    auto* share = hosted_share(engine);
    if (!share) return std::nullopt;
    auto found = find_secret(share->session_tokens, cookie);
    if (found == share->session_tokens.end() || !pair_of(engine)->hosted->session.has_person(found->second))
        return std::nullopt;
    return share->site;
}

std::optional<std::string> web_link_only(std::string_view text) {
    auto url = parse_url(text);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
    return std::string(text);
}

bool is_site_link_of(std::string_view text, std::string_view invite_host) {
    auto url = parse_url(text);
    if (!url || url->scheme != "https" || !url->host || url->port || !url->username.empty() || !url->password.empty())
        return false;
    return url->hostname() == invite_host && url->pathname().starts_with(proxy::pair_site_prefix) &&
           url->pathname().size() > proxy::pair_site_prefix.size();
}

} // namespace wyvel::pair
