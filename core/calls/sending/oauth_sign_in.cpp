#include "core/calls/sending/oauth_sign_in.hpp"

#include "core/api/event.hpp"
#include "core/base/text/base64.hpp"
#include "core/base/hash.hpp"
#include "core/base/text/url.hpp"
#include "core/calls/sending/call_send.hpp"
#include "core/calls/calls_state.hpp"
#include "core/calls/sending/outgoing.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"
#include "core/sites/folders/link_folder.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>

namespace wyvel::calls {
namespace {

using engine::EngineError;
using engine::EngineResult;
using Clock = std::chrono::steady_clock;

constexpr std::string_view stale_sentence =
    "This sign-in isn't one Quenlo started, or it took more than 10 minutes. Start it again from the call's Auth.";

std::string base64url(std::string_view bytes) {
    std::string text = base64_encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

template <std::size_t N>
std::optional<std::string> random_text() {
    std::array<unsigned char, N> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(N)) != 1) return std::nullopt;
    return base64url({reinterpret_cast<const char*>(bytes.data()), N});
}

bool stale(const PendingOauth& entry, Clock::time_point at) { return at - entry.created >= oauth_wait; }

void drop_stale(OauthPending& pending, Clock::time_point at) {
    std::erase_if(pending.by_state, [&](const auto& item) { return stale(item.second, at); });
}

} // namespace

EngineResult<std::string> start_oauth_sign_in(engine::Engine& engine, const std::string& site_name,
                                              const std::string& owner, const std::optional<std::string>& environment) {
    CallsState& state = calls_state(engine);
    auto site = sites::site_by_name(engine, site_name);
    if (!site) return std::unexpected(std::move(site.error()));
    ensure_calls_project(engine, site_name);

    CallRequest request;
    std::optional<std::string> folder;
    if (auto call = lookup_call(state.store, owner)) {
        request = call->request;
        folder = call->folder;
    } else {
        auto found = find_call_folder(state.store, owner);
        if (!found) return std::unexpected(EngineError::invalid(calls_error_text(found.error())));
        request.method = "GET";
        request.url = "/";
        request.auth = found->auth;
        folder = found->id;
    }
    const auto chain = call_folder_chain(engine, folder);
    std::optional<std::string> auth_folder;
    const Auth auth = effective_auth(request, chain, &auth_folder);
    // Kept where sends look for it: under the folder an inherited auth comes from.
    const std::string token_owner = auth_folder.value_or(owner);
    const auto* oauth = std::get_if<api::calls::OAuth2Auth>(&auth);
    if (!oauth) return std::unexpected(EngineError::invalid("This call doesn't sign in with OAuth 2."));
    auto scope = build_send_scope(engine, *site, request, chain, environment, false);
    if (!scope) return std::unexpected(std::move(scope.error()));
    const VarContext& vars = *scope;

    auto verifier = random_text<48>();
    auto state_text = random_text<24>();
    if (!verifier || !state_text) return std::unexpected(EngineError::other("the random generator failed"));
    const auto digest = sha256(*verifier);
    const auto challenge = base64url({reinterpret_cast<const char*>(digest.data()), digest.size()});
    const std::string redirect = site_base_address(engine, *site) + std::string(proxy::oauth_redirect_path);

    std::vector<std::string> filled;
    for (const auto* text : {&oauth->auth_url, &oauth->client_id, &oauth->scopes, &oauth->token_url, &oauth->client_secret}) {
        auto value = substitute_call_vars(*text, vars);
        if (!value) return std::unexpected(EngineError::invalid(value.error().message()));
        filled.push_back(std::move(*value));
    }
    auto address = parse_url(filled[0]);
    if (!address) return std::unexpected(EngineError::invalid("Set the authorization address first."));
    if (address->scheme != "http" && address->scheme != "https") {
        return std::unexpected(EngineError::invalid("The authorization address must start with https:// or http://."));
    }
    const std::string members = serialize_form({{"response_type", "code"},
                                                {"client_id", filled[1]},
                                                {"redirect_uri", redirect},
                                                {"scope", filled[2]},
                                                {"state", *state_text},
                                                {"code_challenge", challenge},
                                                {"code_challenge_method", "S256"}});
    const std::string query = address->query && !address->query->empty() ? *address->query + "&" + members : members;
    address->set_search(query);

    {
        const auto at = Clock::now();
        std::lock_guard lock(state.oauth.lock);
        drop_stale(state.oauth, at);
        state.oauth.by_state[*state_text] =
            PendingOauth{site_name, token_owner, filled[3], filled[1], filled[4], *verifier, redirect, at};
    }
    return address->href();
}

asio::awaitable<proxy::SignInOutcome> finish_oauth_sign_in(std::weak_ptr<engine::Engine> weak, std::string query) {
    auto refused = [](std::string text) { return proxy::SignInOutcome{false, std::move(text)}; };
    auto engine = weak.lock();
    if (!engine) co_return refused("Quenlo is shutting down.");
    std::map<std::string, std::string> pairs;
    for (auto& [name, value] : parse_form(query)) pairs[name] = std::move(value);
    auto pair = [&](const char* name) -> const std::string* {
        auto it = pairs.find(name);
        return it == pairs.end() ? nullptr : &it->second;
    };
    CallsState& state = calls_state(*engine);
    std::optional<PendingOauth> entry;
    if (const auto* given = pair("state")) {
        std::lock_guard lock(state.oauth.lock);
        if (auto it = state.oauth.by_state.find(*given); it != state.oauth.by_state.end()) {
            entry = std::move(it->second);
            state.oauth.by_state.erase(it);
        }
    }
    if (!entry || stale(*entry, Clock::now())) co_return refused(std::string(stale_sentence));
    if (const auto* error = pair("error")) {
        const auto* detail = pair("error_description");
        co_return refused(fmt::format("The sign-in was refused ({}{}). Start it again from the call's Auth.", *error,
                                      detail ? ": " + *detail : std::string()));
    }
    const auto* code = pair("code");
    if (!code) co_return refused("The provider sent no code back. Start the sign-in again.");
    FormPairs form{{"grant_type", "authorization_code"},
                   {"code", *code},
                   {"redirect_uri", entry->redirect_uri},
                   {"client_id", entry->client_id},
                   {"code_verifier", entry->verifier}};
    if (!entry->client_secret.empty()) form.emplace_back("client_secret", entry->client_secret);
    auto site = sites::site_by_name(*engine, entry->site);
    if (!site) co_return refused(fmt::format("{} isn't a Quenlo site any more.", entry->site));
    ReachContext context;
    context.site = *site;
    context.engine = engine;
    context.stop = std::make_shared<StopSignal>();
    context.resolver = state.resolver;
    context.policy = ReachPolicy::unchecked;
    auto token = co_await request_token(context, entry->token_url, std::move(form), std::nullopt);
    if (!token) co_return refused(token.error().text());
    if (auto saved = save_call_token(state.secrets, entry->site, entry->owner, std::move(*token)); !saved) {
        co_return refused(saved.error().message());
    }
    events_of(*engine)->send(api::CallsEvent{entry->site});
    co_return proxy::SignInOutcome{true, "Signed in. You can close this tab and go back to Quenlo."};
}

std::shared_ptr<proxy::OAuthSignIn> oauth_return_hook(std::weak_ptr<engine::Engine> weak) {
    auto hook = std::make_shared<proxy::OAuthSignIn>();
    hook->sign_in_pending = [weak] {
        auto engine = weak.lock();
        if (!engine) return false;
        auto& pending = calls_state(*engine).oauth;
        std::lock_guard lock(pending.lock);
        drop_stale(pending, Clock::now());
        return !pending.by_state.empty();
    };
    hook->complete_sign_in = [weak](std::string query) { return finish_oauth_sign_in(weak, std::move(query)); };
    return hook;
}

} // namespace wyvel::calls
