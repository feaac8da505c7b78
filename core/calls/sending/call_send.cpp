/*
 * Sends a site's saved or ad hoc HTTP call and keeps a masked record of what happened. A send
 * collects the folder chain and the variable scope, gets an OAuth2 token or signs in through
 * Sanctum where the auth asks for it, builds and signs the request, then follows redirects one hop
 * at a time. The same preparation also yields a curl command instead of a send. State shared
 * between sends lives in CallsState: the cookie jar, captured values, sign-ins, running sends by
 * id and the recent sends of each site, with locks held for short blocks and not across a
 * co_await. Once a send has its id, failures become part of its record rather than an error to the
 * caller.
 */
#include "core/calls/sending/call_send.hpp"

#include "core/api/event.hpp"
#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/calls/call_text.hpp"
#include "core/calls/calls_state.hpp"
#include "core/calls/calls_project.hpp"
#include "core/calls/sending/checks.hpp"
#include "core/calls/sending/curl_text.hpp"
#include "core/calls/sending/outgoing.hpp"
#include "core/calls/sending/webhook_signing.hpp"
#include "core/codec/json_value.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/site_url.hpp"
#include "core/proxy/host_lookup.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/sites/site_registry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

namespace wyvel::calls {
namespace {

using engine::EngineError;
using engine::EngineResult;
using Clock = std::chrono::steady_clock;

// Bounds the walk in call_folder_chain, so folders whose parents form a loop still end it.
constexpr std::size_t max_chain = 65;
// Ten redirects are followed, which makes eleven requests at most; an eleventh redirect fails the
// send.
constexpr std::size_t max_redirects = 10;

// A clock set before the epoch gives 0; casting the negative value to unsigned would give a huge
// time.
std::uint64_t now() { return static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0)); }

EngineError calls_error(const CallsError& error) { return EngineError::invalid(calls_error_text(error)); }

// Returns a copy. No snapshot and no matching name both give nullopt, so callers report either as
// a missing site.
std::optional<sites::Site> find_site(const engine::Engine& engine, std::string_view name) {
    auto sites = sites::sites_snapshot(engine);
    if (!sites) return std::nullopt;
    for (const auto& site : *sites) {
        if (site.name == name) return site;
    }
    return std::nullopt;
}

// Gives nullopt when the engine has no proxy, since the lookup needs one to ask.
std::optional<std::string> share_host(const engine::Engine& engine, const std::string& site) {
    if (!proxy_of(engine)) return std::nullopt;
    return proxy::share_host_for_site(*proxy_of(engine), site);
}

std::string header_names_lower(std::string_view name) { return ascii_lower(name); }

// Other 3xx statuses, such as 304, count as final answers and are shown as they came.
bool is_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The value of a form-encoded pair "x=" + text: escapes decoded, "+" a space, cut at "&".
std::string form_value(std::string_view text) {
    // Without the cut, text such as "a&b=c" would parse as two pairs. An empty parse gives an
    // empty string.
    auto pairs = parse_form("x=" + std::string(text.substr(0, text.find('&'))));
    return pairs.empty() ? std::string() : pairs.front().second;
}

// What run_exchange hands back to send_site_call. The method, address, headers and body are those
// of the first request, not of a later hop, and are masked where they can hold secrets; captured
// is the one field that keeps raw values.
struct Exchange {
    std::uint64_t started_ms = 0;
    std::string method;
    std::string url;
    HeaderPairs request_headers;
    CapturedBody request_body;
    // The id from the latest hop that carried one; a hop without an id leaves the earlier one in
    // place.
    std::optional<std::uint64_t> request_id;
    SendOutcome outcome;
    HeaderPairs captured;  // as the site sent them; the outcome shows them masked
};

std::uint64_t rounded_ms(double ms) {
    // Written as a negated test so that NaN gives 0 too, along with zero and negative times. Above
    // that, halves round up: 12.5 becomes 13.
    if (!(ms > 0)) return 0;
    if (ms >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(std::llround(ms));
}

// Sends the request and follows redirects in a loop until a final answer, a failed hop or a
// refused redirect. Parameters are taken by value because the coroutine may outlive the caller's
// arguments while it is suspended. Failures come back as a FailedOutcome that still lists the hops
// made so far.
asio::awaitable<Exchange> run_exchange(ReachContext context, OutgoingRequest request, std::string site,
                                       std::shared_ptr<engine::Engine> engine, CallRequest chosen, VarContext vars,
                                       bool follow, std::shared_ptr<WholeAnswer> whole) {
    CallsState& state = calls_state(*engine);
    Exchange out;
    out.started_ms = now();
    const auto start = Clock::now();
    // Refers into the request parameter, which lives in the coroutine frame, so request must stay
    // unmoved until the end.
    const auto& secrets = request.secrets;
    out.method = request.method;
    out.url = mask_secrets(request.url.href(), secrets);
    out.request_headers = mask_headers(request.headers, secrets);
    out.request_body = capture_body(request.body, request.body.size(), secrets);

    // Working copies that redirects may change. The record in out was filled above and keeps
    // showing the request as it first went out.
    std::string method = request.method;
    Url address = request.url;
    HeaderPairs headers = request.headers;
    std::string body = request.body;
    std::vector<SendHop> hops;
    while (true) {
        HopRequest hop{method, address, headers, body};
        // A Cookie header set by the call itself wins over the jar. The jar's cookies go into this
        // hop's copy only, so they are looked up afresh for each address and aren't carried to the
        // next host.
        if (!header_value(hop.headers, "cookie")) {
            if (auto cookie = cookie_header_for(state.cookies, site, address)) hop.headers.emplace_back("Cookie", *cookie);
        }
        const auto hop_start = Clock::now();
        auto answer = co_await reach(context, std::move(hop));
        if (!answer) {
            out.outcome = FailedOutcome{mask_secrets(answer.error().message(), secrets), std::move(hops)};
            co_return out;
        }
        if (answer->request_id) out.request_id = answer->request_id;
        // Stored before the redirect is followed, so a session cookie set by a redirecting login
        // answer can go out with the very next hop.
        store_answer_cookies(state.cookies, site, address, answer->headers);
        // Final answers are listed too, so a call without redirects has one hop.
        hops.push_back({method, mask_secrets(address.href(), secrets), answer->status,
                        std::chrono::duration<double, std::milli>(Clock::now() - hop_start).count(), answer->via});
        const auto location = header_value(answer->headers, "location");
        // A redirect status without a Location header, or with following turned off, is treated as
        // the final answer and goes through checks and captures like any other.
        if (!(is_redirect(answer->status) && location && follow)) {
            const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            CheckedAnswer checked{answer->status, answer->headers, std::nullopt, rounded_ms(total)};
            // A body that isn't UTF-8 stays nullopt for the checks and captures rather than being
            // passed on as broken text.
            if (is_utf8(answer->body)) checked.body = answer->body;
            ResponseOutcome response;
            // Checks and captures read the answer as it came; what the record shows of them is masked.
            response.checks = run_checks(chosen.checks, vars, checked);
            for (auto& result : response.checks) {
                if (result.got) result.got = mask_secrets(*result.got, secrets);
                result.message = mask_secrets(result.message, secrets);
            }
            out.captured = run_captures(chosen.captures, checked);
            response.captured = mask_headers(out.captured, secrets);
            response.status = answer->status;
            response.headers = mask_headers(answer->headers, secrets);
            response.body = capture_body(answer->body, answer->size, secrets);
            // Filled only when capture_body gave no text of its own.
            if (!response.body.text) response.whole_text = shown_whole_text(answer->body, secrets);
            // The caller's shared object gets the raw, unmasked body. It is written only for a
            // final answer, so after a failed send it holds whatever the caller put there.
            if (whole) {
                whole->body = answer->body;
                whole->size = answer->size;
            }
            // The total spans every hop and the waits between them, while the server time and time
            // to first byte come from the last answer alone.
            response.total_ms = total;
            response.server_ms = answer->server_ms;
            response.ttfb_ms = answer->elapsed_ms;
            response.hops = std::move(hops);
            out.outcome = std::move(response);
            co_return out;
        }
        // The current hop is already in the list. After ten redirects and an eleventh request the
        // size is 11, and 11 > 10 ends the chain.
        if (hops.size() > max_redirects) {
            // Braced initialisers are evaluated left to right, so the message reads the first hop
            // before the list is moved away. Swapping the two would read from an emptied vector.
            out.outcome = FailedOutcome{fmt::format("It redirected more than {} times. Check where {} sends it.",
                                                    max_redirects, hops.front().url),
                                        std::move(hops)};
            co_return out;
        }
        auto next = parse_url(*location, &address);
        if (!next) {
            out.outcome = FailedOutcome{
                mask_secrets(fmt::format("It redirected to {}, which isn't an address.", *location), secrets),
                std::move(hops)};
            co_return out;
        }
        // Checked after parsing, so the scheme tested is the resolved one and a relative Location
        // passes with its base's scheme.
        if (next->scheme != "http" && next->scheme != "https") {
            out.outcome = FailedOutcome{
                mask_secrets(fmt::format("It redirected to {}, which Quenlo doesn't follow.", next->href()), secrets),
                std::move(hops)};
            co_return out;
        }
        // Must run before address is replaced below, as it compares the old address with the new
        // one.
        const bool same_origin = next->host == address.host && next->effective_port() == address.effective_port();
        if (!same_origin) {
            // The call's own credentials stay with its own origin; the jar still adds the new one's.
            std::erase_if(headers, [](const auto& h) {
                const auto n = header_names_lower(h.first);
                return n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "x-xsrf-token";
            });
        }
        // A 303 turns any method into GET, while 301 and 302 do so only for POST. A PUT answered
        // with 302 is repeated as PUT with its body, and 307 and 308 keep both method and body.
        if (answer->status == 303 || ((answer->status == 301 || answer->status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
            // These headers describe the body that was just dropped.
            std::erase_if(headers, [](const auto& h) {
                const auto n = header_names_lower(h.first);
                return n == "content-type" || n == "content-length";
            });
        }
        address = std::move(*next);
    }
}

// Keeps one entry per id, newest at the back, and drops the oldest once the site's queue exceeds
// its limit. An entry recorded again moves to the back instead of appearing twice.
void record_send(CallsState& state, const CallSend& send) {
    std::lock_guard lock(state.recent_lock);
    auto& queue = state.recent[send.site];
    std::erase_if(queue, [&](const CallSend& kept) { return kept.id == send.id; });
    queue.push_back(send);
    while (queue.size() > max_recent_sends) queue.pop_front();
}

} // namespace

// Posts the form to the token address and reads the JSON answer into a Token, without saving it;
// oauth2_token does the saving. The request goes through reach with the caller's context, so the
// same policy and stop signal apply as for the call.
asio::awaitable<EngineResult<Token>> request_token(ReachContext context, std::string token_url, FormPairs form,
                                                   std::optional<std::string> base) {
    // A token address written relative to the site is resolved against base.
    auto url = resolve_call_address(token_url, base);
    if (!url) co_return std::unexpected(EngineError::invalid(fmt::format("{} isn't a token address.", token_url)));
    HopRequest request{"POST", *url,
                       {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                       serialize_form(form)};
    auto answer = co_await reach(context, std::move(request));
    if (!answer) co_return std::unexpected(EngineError::invalid(answer.error().message()));
    // An answer that isn't JSON becomes null, so the lookups below find nothing and the error says
    // there was no access_token.
    auto parsed = codec::parse_json(answer->body).value_or(nullptr);
    // A member of another type counts as absent, so a numeric access_token is refused rather than
    // converted.
    auto text_member = [&](const char* name) -> std::optional<std::string> {
        if (!parsed.is_object() || !parsed.contains(name) || !parsed[name].is_string()) return std::nullopt;
        return parsed[name].get<std::string>();
    };
    // A token server's status says nothing once it handed a token over.
    auto access = text_member("access_token");
    if (!access) {
        // The longer description is preferred, then the short error code, then a fixed sentence.
        auto reason = text_member("error_description");
        if (!reason) reason = text_member("error");
        co_return std::unexpected(EngineError::invalid(
            fmt::format("{} answered {}: {}. Check the client ID, secret and scopes.", token_url, answer->status,
                        reason.value_or("no access_token in the answer"))));
    }
    Token token{std::move(*access), text_member("refresh_token"), std::nullopt};
    // Reaching this line means parsed is an object, since access_token was found in it. A missing
    // member is inserted as null, which fails both number tests and leaves the token without an
    // expiry.
    const auto& expires = parsed["expires_in"];
    if (expires.is_number_unsigned() || (expires.is_number_integer() && expires.get<std::int64_t>() >= 0)) {
        const auto seconds = expires.get<std::uint64_t>();
        const auto at = static_cast<std::int64_t>(now());
        // The most whole seconds that fit between now and the largest int64 in milliseconds.
        // Comparing first keeps the multiplication from overflowing. With at = 1,000,000 and 3600
        // seconds, expiry is 4,600,000; a lifetime beyond room is capped at INT64_MAX.
        const auto room = static_cast<std::uint64_t>(INT64_MAX - at) / 1000;
        token.expires_ms = seconds > room ? INT64_MAX : at + static_cast<std::int64_t>(seconds * 1000);
    }
    co_return token;
}

namespace {

// Has three results: a token, an error, or a successful nullopt when the auth isn't OAuth2 or its
// grant can't be fetched here. It tries the kept token first, then its refresh token, then the
// client credentials grant, and saves a newly fetched token under the same site and owner.
asio::awaitable<EngineResult<std::optional<std::string>>> oauth2_token(std::shared_ptr<engine::Engine> engine,
                                                                     ReachContext context, std::string site,
                                                                     std::string owner, Auth auth, VarContext vars) {
    const auto* oauth = std::get_if<api::calls::OAuth2Auth>(&auth);
    if (!oauth) co_return std::nullopt;
    CallsState& state = calls_state(*engine);
    auto kept = find_call_token(state.secrets, site, owner);
    const auto at = static_cast<std::int64_t>(now());
    // A token with 30 seconds or less left is as good as gone.
    if (kept && (!kept->expires_ms || *kept->expires_ms > at + 30'000)) co_return kept->access_token;
    // Filled before the grant is looked at, so a bad variable shows even when no token is asked for.
    auto fill = [&](const std::string& text) { return substitute_call_vars(text, vars); };
    auto token_url = fill(oauth->token_url);
    if (!token_url) co_return std::unexpected(EngineError::invalid(token_url.error().message()));
    auto client_id = fill(oauth->client_id);
    if (!client_id) co_return std::unexpected(EngineError::invalid(client_id.error().message()));
    auto client_secret = fill(oauth->client_secret);
    if (!client_secret) co_return std::unexpected(EngineError::invalid(client_secret.error().message()));
    std::vector<std::pair<std::string, std::string>> form{{"client_id", *client_id}};
    // An empty secret is left out of the form entirely, as a client may have none.
    if (!client_secret->empty()) form.emplace_back("client_secret", *client_secret);
    // A refresh token takes priority whatever the grant is, so an expired token of a grant that
    // can't be fetched here can still be renewed.
    if (kept && kept->refresh_token) {
        form.emplace_back("grant_type", "refresh_token");
        form.emplace_back("refresh_token", *kept->refresh_token);
    } else if (oauth->grant == api::calls::Grant::client_credentials) {
        form.emplace_back("grant_type", "client_credentials");
        auto scopes = fill(oauth->scopes);
        if (!scopes) co_return std::unexpected(EngineError::invalid(scopes.error().message()));
        if (!trim_unicode_space(*scopes).empty()) form.emplace_back("scope", *scopes);
    } else {
        co_return std::nullopt;  // the send then says how to get one
    }
    auto fetched = co_await request_token(context, *token_url, std::move(form), lookup_call_var(vars, "site.url"));
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    Token token = std::move(*fetched);
    // Copied out first, because the token is moved into the store on the next line.
    const auto access = token.access_token;
    // A token that can't be saved fails the whole step, even though the server did issue it.
    if (auto saved = save_call_token(state.secrets, site, owner, std::move(token)); !saved) {
        co_return std::unexpected(EngineError::other(saved.error().message()));
    }
    // Sent only after the save, so a listener that reads the store again finds the new token.
    events_of(*engine)->send(api::CallsEvent{site});
    co_return access;
}

} // namespace

// Lists the folder itself first, then its parents outwards. An unknown id ends the walk quietly
// with what was found, and no folder gives an empty chain. The order matters to build_send_scope,
// which ranks variables by it.
std::vector<CallFolder> call_folder_chain(engine::Engine& engine, std::optional<std::string> folder) {
    std::vector<CallFolder> chain;
    auto& store = calls_state(engine).store;
    while (folder && chain.size() < max_chain) {
        auto found = find_call_folder(store, *folder);
        if (!found) break;
        // The parent is taken before found is moved into the chain.
        folder = found->parent;
        chain.push_back(std::move(*found));
    }
    return chain;
}

std::string site_base_address(const engine::Engine& engine, const sites::Site& site) {
    return engine::site_url(engine, true, site.domain);
}

// Builds the variables a send can use, pushing scopes from strongest to weakest: captured values,
// the request's own, folders from the nearest outwards, the environment, then the site's call
// secrets. A name set on both the request and its folder therefore takes the request's value.
EngineResult<VarContext> build_send_scope(engine::Engine& engine, const sites::Site& site, const CallRequest& request,
                                          const std::vector<CallFolder>& chain,
                                          const std::optional<std::string>& environment, bool through_share) {
    CallsState& state = calls_state(engine);
    const auto share = share_host(engine, site.name);
    std::string base = site_base_address(engine, site);
    // Only site.url changes here. share.url is set further down whenever the site is shared,
    // whichever target was chosen.
    if (through_share) {
        if (!share) {
            return std::unexpected(
                EngineError::invalid(fmt::format("{}: isn't shared. Share it first, or send to the site itself.", site.domain)));
        }
        base = "https://" + *share;
    }
    VarContext vars;
    {
        std::vector<std::pair<std::string, std::string>> captured;
        // Covers copying the captured values and ends with this block, before the store and the
        // secrets are read.
        std::lock_guard lock(state.captured_lock);
        if (auto it = state.captured.find(site.name); it != state.captured.end()) {
            captured.assign(it->second.begin(), it->second.end());
        }
        push_scope(vars, captured);
    }
    auto enabled = [](const std::vector<CallPair>& pairs) {
        std::vector<std::pair<std::string, std::string>> out;
        // A switched-off pair is skipped altogether, so its name can still be answered by a weaker
        // scope.
        for (const auto& pair : pairs) {
            if (pair.enabled) out.emplace_back(pair.name, pair.value);
        }
        return out;
    };
    push_scope(vars, enabled(request.vars));
    for (const auto& folder : chain) push_scope(vars, enabled(folder.vars));
    if (environment) {
        // Looked up by id, else by name among the site's; copied before the secrets are read.
        auto env = find_call_environment(state.store, *environment);
        if (!env) {
            auto site_calls = collect_site_calls(state.store, site.name);
            for (auto& candidate : site_calls.environments) {
                if (candidate.name == *environment) {
                    env = std::move(candidate);
                    break;
                }
            }
        }
        if (!env) return std::unexpected(calls_error(NotFound{"environment", *environment}));
        // The lookup by id isn't limited to one site, so an id from elsewhere has to be turned
        // away before its secrets are read.
        if (env->site != site.name) return std::unexpected(EngineError::invalid("That environment belongs to another site."));
        const auto values = environment_secrets(state.secrets, site.name, env->id);
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto& var : env->vars) {
            std::string value = var.value;
            // A secret variable takes its value from the secrets store and ignores the one held in
            // the environment. With no stored value it becomes empty and is dropped below.
            if (var.secret) {
                auto it = values.find(var.name);
                value = it == values.end() ? std::string() : it->second;
            }
            // An empty value answers nothing, so the name stays unset rather than sent blank.
            if (!value.empty()) pairs.emplace_back(var.name, std::move(value));
        }
        push_scope(vars, pairs);
    }
    // Credentials taken out of the site's calls resolve in every send, below any environment.
    const auto call_secrets = site_call_secrets(state.secrets, site.name);
    push_scope(vars, {call_secrets.begin(), call_secrets.end()});
    // Every secret the site holds is masked, whichever environment or call it belongs to.
    for (const auto& value : site_secret_values(state.secrets, site.name)) add_secret(vars, value);
    vars.site_vars["site.url"] = base;
    vars.site_vars["site.domain"] = site.domain;
    if (share) vars.site_vars["share.url"] = "https://" + *share;
    return vars;
}

// Signs in the way a browser app does with Laravel Sanctum: fetch the CSRF cookie, post the login
// with that token in a header, then note the site as signed in. The steps depend on one another
// through the cookie jar, which also holds the resulting session for the call that follows.
asio::awaitable<EngineResult<void>> sanctum_sign_in(std::shared_ptr<engine::Engine> engine, ReachContext context,
                                                    std::string site, Url call_address, VarContext vars,
                                                    api::calls::SanctumAuth auth) {
    CallsState& state = calls_state(*engine);
    auto email = substitute_call_vars(auth.email, vars);
    if (!email) co_return std::unexpected(EngineError::invalid(email.error().message()));
    auto password = substitute_call_vars(auth.password, vars);
    if (!password) co_return std::unexpected(EngineError::invalid(password.error().message()));
    // Taken from the call's own address, so a call to the share host signs in there and not on the
    // site's local address.
    const auto origin = call_address.origin();
    auto cookie_address = parse_url(origin + "/sanctum/csrf-cookie");
    if (!cookie_address) co_return std::unexpected(EngineError::other(cookie_address.error().message()));
    // Sanctum compares the Referer or Origin with its stateful domains to decide whether a request
    // gets a session, so both requests carry them.
    const HeaderPairs common{{"Accept", "application/json"}, {"Referer", origin + "/"}, {"Origin", origin}};
    HopRequest csrf{"GET", *cookie_address, common, {}};
    auto first = co_await reach(context, std::move(csrf));
    if (!first) co_return std::unexpected(EngineError::invalid(first.error().message()));
    store_answer_cookies(state.cookies, site, *cookie_address, first->headers);
    auto xsrf = cookie_value_for(state.cookies, site, *cookie_address, "XSRF-TOKEN");
    if (!xsrf) {
        co_return std::unexpected(EngineError::invalid(fmt::format(
            "{}/sanctum/csrf-cookie answered {} without an XSRF-TOKEN cookie. Check that Sanctum's routes are on, and "
            "that {} is in SANCTUM_STATEFUL_DOMAINS.",
            origin, first->status, call_address.host ? call_address.hostname() : std::string())));
    }
    // A path without its "/" would run into the host and post the password elsewhere.
    std::string path = auth.login_path.value_or("/login");
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    auto login = parse_url(origin + path);
    if (!login) co_return std::unexpected(EngineError::other(login.error().message()));
    HeaderPairs headers = common;
    headers.emplace_back("Content-Type", "application/json");
    // Laravel's cookie value arrives percent-encoded while the header wants it decoded: "abc%3D"
    // becomes "abc=".
    headers.emplace_back("X-XSRF-TOKEN", form_value(*xsrf));
    // Looked up after the first answer's cookies were stored, so the session that belongs to the
    // CSRF token goes along with it.
    if (auto cookie = cookie_header_for(state.cookies, site, *login)) headers.emplace_back("Cookie", *cookie);
    nlohmann::ordered_json body = {{"email", *email}, {"password", *password}};
    HopRequest posted{"POST", *login, std::move(headers), body.dump()};
    auto second = co_await reach(context, std::move(posted));
    if (!second) co_return std::unexpected(EngineError::invalid(second.error().message()));
    store_answer_cookies(state.cookies, site, *login, second->headers);
    // Redirects count as success, since a login often answers with 302 and this function doesn't
    // follow it.
    if (second->status >= 200 && second->status <= 399) {
        std::lock_guard lock(state.signed_in_lock);
        // One sign-in is noted per site, so a later one under another email replaces it.
        state.signed_in[site] = SignedIn{*email, now()};
        co_return EngineResult<void>{};
    }
    co_return std::unexpected(EngineError::invalid(fmt::format("Signing in as {} failed: {} answered {}. {}", *email,
                                                               login->pathname(), second->status,
                                                               first_scalars(utf8_lossy(second->body), 200))));
}

// Runs a send from start to finish and returns its record. A missing site, call or environment, or
// a request that fails its check, returns an error and leaves no record. Once the id is taken, a
// failed step still ends in a recorded CallSend. The whole argument may be null; otherwise it
// receives the raw body.
asio::awaitable<EngineResult<CallSend>> send_site_call(std::shared_ptr<engine::Engine> engine, std::string site_name,
                                                       api::calls::SendInput input, std::shared_ptr<WholeAnswer> whole) {
    CallsState& state = calls_state(*engine);
    auto site = find_site(*engine, site_name);
    if (!site) co_return std::unexpected(EngineError::no_site(site_name));
    {
        auto load = [engine, site_name] { ensure_calls_project(*engine, site_name); };
        // Waited for before the store is read below. The lambda holds its own engine pointer and
        // copy of the name.
        co_await run_blocking(std::move(load));
    }
    std::optional<CallView> saved;
    if (input.call) {
        auto found = lookup_call(state.store, *input.call);
        if (!found) co_return std::unexpected(calls_error(found.error()));
        if (found->site != site_name) co_return std::unexpected(EngineError::invalid("That call belongs to another site."));
        saved = std::move(*found);
    }
    if (!input.request && !saved) co_return std::unexpected(EngineError::invalid("Say which call to send."));
    // A request given with the input wins over the saved one, so unsaved edits can be sent, while
    // the saved call still supplies the name, folder and token owner.
    CallRequest chosen = input.request ? *input.request : saved->request;
    if (auto checked = check_call_request(chosen); !checked) co_return std::unexpected(calls_error(checked.error()));
    // The saved call's folder comes first; the one in the input serves unsaved calls and saved
    // calls outside any folder.
    std::optional<std::string> folder_id = saved && saved->folder ? saved->folder : input.folder;
    const auto chain = call_folder_chain(*engine, folder_id);
    auto scope = build_send_scope(*engine, *site, chosen, chain, input.environment,
                                  input.target == api::calls::CallTarget::share);
    if (!scope) co_return std::unexpected(std::move(scope.error()));
    VarContext vars = std::move(*scope);

    std::optional<std::string> auth_folder;
    const Auth auth = effective_auth(chosen, chain, &auth_folder);
    // Tokens are filed under the folder whose auth applies, else the saved call, else the site.
    // Calls that inherit their auth from one folder thus share a token.
    const std::string owner = auth_folder ? *auth_folder : saved ? saved->id : site_name;
    const auto base = lookup_call_var(vars, "site.url");

    auto stop = std::make_shared<StopSignal>();
    ReachContext context;
    context.site = *site;
    context.share_host = share_host(*engine, site_name);
    context.engine = engine;
    context.stop = stop;
    context.resolver = state.resolver;
    // Only ever raises the amount of body kept; a smaller limit from the caller leaves the
    // default.
    if (whole) context.keep_body_bytes = std::max<std::uint64_t>(whole->limit, context.keep_body_bytes);
    // A sender other than you reaches other hosts only when both the input and the site's settings
    // allow it. Either one alone leaves the call on the site.
    if (input.sender == api::calls::CallSender::you) context.policy = ReachPolicy::unchecked;
    else if (input.allow_external && site->settings->calls_other_hosts) context.policy = ReachPolicy::other_hosts;
    else context.policy = ReachPolicy::site_only;

    const std::uint64_t id = state.next_send_id.fetch_add(1);
    {
        std::lock_guard lock(state.running_lock);
        // Registered before the token fetch and the sign-in, so stop_call_send can reach those
        // steps too. From here on, don't return early: that would leave the id listed as running
        // and skip the closing event, which is why errors are gathered in failure.
        state.running[id] = stop;
    }
    events_of(*engine)->send(api::CallSendingEvent{site_name, id, input.call});
    const std::string name = saved ? saved->name : chosen.method + " " + chosen.url;

    // Holds the first failure. Each later step checks it and is skipped once it is set.
    std::optional<std::string> failure;
    std::optional<Exchange> exchange;
    const bool sanctum = std::holds_alternative<api::calls::SanctumAuth>(auth);
    auto token = co_await oauth2_token(engine, context, site_name, owner, auth, vars);
    if (!token) failure = token.error().text();
    // A sentence of a send that never went out can name the address with its secrets filled in.
    std::vector<std::string> masks = vars.secrets;
    if (token && *token) masks.push_back(**token);
    if (!failure && sanctum) {
        auto address = substitute_call_vars(chosen.url, vars);
        if (!address) failure = address.error().message();
        std::optional<Url> resolved;
        if (!failure) {
            auto url = resolve_call_address(*address, base);
            if (!url) failure = url.error().message();
            else resolved = std::move(*url);
        }
        if (!failure) {
            bool signed_in = false;
            {
                std::lock_guard lock(state.signed_in_lock);
                signed_in = state.signed_in.contains(site_name);
            }
            // Both are needed, because the sign-in is noted per site while cookies belong to an
            // address. A site signed in at its own address may have no cookie for its share host.
            if (!signed_in || !cookie_value_for(state.cookies, site_name, *resolved, "XSRF-TOKEN")) {
                auto signed_now = co_await sanctum_sign_in(engine, context, site_name, *resolved, vars,
                                                           std::get<api::calls::SanctumAuth>(auth));
                if (!signed_now) failure = signed_now.error().text();
            }
        }
    }
    std::optional<OutgoingRequest> outgoing;
    if (!failure) {
        BuildInput build{chain, chosen, &vars, base, site->folder, input.sender == api::calls::CallSender::agent,
                         token ? *token : std::nullopt};
        auto built = build_outgoing_request(build);
        if (!built) failure = built.error().message();
        else outgoing = std::move(*built);
    }
    if (!failure && chosen.sign_as) {
        // Signing comes after the build because it works on the finished request.
        if (auto signed_now = sign_call_as_webhook(*engine, *chosen.sign_as, *outgoing); !signed_now) {
            failure = signed_now.error().text();
            // Copied before the request is dropped, so the failure sentence is still masked for
            // secrets that only the build knew of.
            masks.insert(masks.end(), outgoing->secrets.begin(), outgoing->secrets.end());
            outgoing.reset();
        }
    }
    if (outgoing) {
        // Adds the token to the masked values if the build didn't, so it doesn't show up in the
        // recorded headers or answer.
        if (token && *token && std::find(outgoing->secrets.begin(), outgoing->secrets.end(), **token) ==
                                   outgoing->secrets.end()) {
            outgoing->secrets.push_back(**token);
        }
        if (sanctum) {
            // Read from the jar now, after a possible sign-in, because a login answer can replace
            // the token.
            if (auto xsrf = cookie_value_for(state.cookies, site_name, outgoing->url, "XSRF-TOKEN")) {
                set_header(outgoing->headers, "X-XSRF-TOKEN", form_value(*xsrf));
            }
        }
        exchange = co_await run_exchange(context, std::move(*outgoing), site_name, engine, chosen, vars,
                                         !input.no_redirects, whole);
    }

    CallSend send;
    send.id = id;
    send.site = site_name;
    send.call = input.call;
    // A request's name is its address as written, which may hold a secret typed out.
    send.name = mask_secrets(name, masks);
    HeaderPairs captured;
    if (exchange) {
        captured = std::move(exchange->captured);
        send.started_ms = exchange->started_ms;
        send.method = exchange->method;
        send.url = exchange->url;
        send.request_headers = std::move(exchange->request_headers);
        send.request_body = std::move(exchange->request_body);
        send.request_id = exchange->request_id;
        send.outcome = std::move(exchange->outcome);
    } else {
        send.started_ms = now();
        send.method = chosen.method;
        // The address as written, with its variables not filled in, since no finished request
        // remains to take one from.
        send.url = mask_secrets(chosen.url, vars.secrets);
        send.outcome = FailedOutcome{mask_secrets(failure.value_or(std::string()), masks), {}};
    }
    // A stop overrides whatever the exchange gave, even a complete answer. It comes before
    // response is read below, so a stopped send stores no captures and reports no status.
    if (stop->tripped) send.outcome = StoppedOutcome{};
    {
        std::lock_guard lock(state.running_lock);
        state.running.erase(id);
    }
    const auto* response = std::get_if<ResponseOutcome>(&send.outcome);
    if (response && !captured.empty()) {
        std::lock_guard lock(state.captured_lock);
        auto& kept = state.captured[site_name];
        // Merged by name. With id=1 and tag=a kept, a capture of id=2 leaves id=2 and tag=a. The
        // raw values are stored, and build_send_scope offers them to the site's next sends.
        for (const auto& [k, v] : captured) kept[k] = v;
    }
    // 419 is Laravel's answer to a stale CSRF token. Forgetting the sign-in makes the next send
    // sign in again; this one isn't repeated.
    if (sanctum && response && (response->status == 401 || response->status == 419)) {
        std::lock_guard lock(state.signed_in_lock);
        state.signed_in.erase(site_name);
    }
    // Recorded before the event goes out, so a listener can look the send up by its id.
    record_send(state, send);
    events_of(*engine)->send(api::CallSentEvent{
        site_name, id, input.call, response ? std::optional<std::uint16_t>(response->status) : std::nullopt});
    co_return send;
}

// Prepares the request as send_site_call does but returns it as a command instead of sending it,
// with no id, events or record. It can still use the network, because a missing or expiring OAuth2
// token is fetched and saved. Values are filled in and not masked, so the text carries the call's
// credentials.
asio::awaitable<EngineResult<std::string>> call_as_curl(std::shared_ptr<engine::Engine> engine, std::string site_name,
                                                        api::calls::SendInput input) {
    CallsState& state = calls_state(*engine);
    auto site = find_site(*engine, site_name);
    if (!site) co_return std::unexpected(EngineError::no_site(site_name));
    std::optional<CallView> saved;
    if (input.call) {
        auto found = lookup_call(state.store, *input.call);
        if (!found) co_return std::unexpected(calls_error(found.error()));
        saved = std::move(*found);
    }
    if (!input.request && !saved) co_return std::unexpected(EngineError::invalid("Say which call to copy."));
    const CallRequest chosen = input.request ? *input.request : saved->request;
    const std::optional<std::string> folder_id = saved && saved->folder ? saved->folder : input.folder;
    const auto chain = call_folder_chain(*engine, folder_id);
    auto scope = build_send_scope(*engine, *site, chosen, chain, input.environment,
                                  input.target == api::calls::CallTarget::share);
    if (!scope) co_return std::unexpected(std::move(scope.error()));
    const VarContext vars = std::move(*scope);
    std::optional<std::string> auth_folder;
    const Auth auth = effective_auth(chosen, chain, &auth_folder);
    const std::string owner = auth_folder ? *auth_folder : saved ? saved->id : site_name;

    ReachContext context;
    context.site = *site;
    context.share_host = share_host(*engine, site_name);
    context.engine = engine;
    context.stop = std::make_shared<StopSignal>();
    context.resolver = state.resolver;
    auto token = co_await oauth2_token(engine, context, site_name, owner, auth, vars);
    if (!token) co_return std::unexpected(std::move(token.error()));
    BuildInput build{chain, chosen, &vars, lookup_call_var(vars, "site.url"), site->folder, false, *token};
    auto built = build_outgoing_request(build);
    if (!built) co_return std::unexpected(EngineError::invalid(built.error().message()));
    if (chosen.sign_as) {
        if (auto signed_now = sign_call_as_webhook(*engine, *chosen.sign_as, *built); !signed_now) {
            co_return std::unexpected(std::move(signed_now.error()));
        }
    }
    std::optional<std::string> body;
    // An empty body or one that isn't UTF-8 is passed on as nullopt.
    if (!built->body.empty() && is_utf8(built->body)) body = built->body;
    co_return curl_command_text(built->method, built->url.href(), built->headers, body);
}

// Searches the queues of every site, as an id alone doesn't tell which one it belongs to. It
// returns a copy, since a reference could dangle once the lock is released and a newer send pushes
// the entry out. Dropped sends give nullopt.
std::optional<CallSend> find_call_send(engine::Engine& engine, std::uint64_t id) {
    CallsState& state = calls_state(engine);
    std::lock_guard lock(state.recent_lock);
    for (const auto& [_, queue] : state.recent) {
        for (const auto& send : queue) {
            if (send.id == id) return send;
        }
    }
    return std::nullopt;
}

// Returns false for an id that is unknown or already finished. True means the signal was tripped;
// send_site_call then records the send as stopped if it sees the signal before settling its
// outcome.
bool stop_call_send(engine::Engine& engine, std::uint64_t id) {
    CallsState& state = calls_state(engine);
    std::shared_ptr<StopSignal> signal;
    {
        std::lock_guard lock(state.running_lock);
        auto it = state.running.find(id);
        if (it == state.running.end()) return false;
        signal = it->second;
    }
    // Tripped outside the lock, so whatever it wakes can take running_lock itself. The shared
    // pointer keeps the signal alive even if the send ends and removes its entry in between.
    signal->trip();
    return true;
}

} // namespace wyvel::calls
