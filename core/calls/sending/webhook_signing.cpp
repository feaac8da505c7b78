#include "core/calls/sending/webhook_signing.hpp"

#include "core/base/time.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/proxy/host_lookup.hpp"
#include "core/sites/site_registry.hpp"
#include "core/webhooks/signatures.hpp"
#include "core/webhooks/webhooks_state.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::calls {

using engine::EngineError;

engine::EngineResult<void> sign_call_as_webhook(const engine::Engine& engine, const std::string& webhook,
                                                OutgoingRequest& request) {
    auto found = webhooks::find_webhook_settings(engine, webhook);
    if (!found) {
        return std::unexpected(EngineError::invalid(fmt::format(
            "The webhook {} this call signs for is gone. Remove the signing from the call's Headers.", webhook)));
    }
    const auto& settings = found->settings;
    const std::string shown = settings.name.value_or(webhook);
    const auto& secret = found->secret;
    if (!secret || secret->empty()) {
        return std::unexpected(EngineError::invalid(
            fmt::format("{} has no signing secret, so Quenlo can't sign this call. Set it in Webhooks.", shown)));
    }
    const auto tld = engine::tld_snapshot(engine);
    const std::string host = request.url.host ? proxy::host_without_port(request.url.hostname()) : std::string();
    const auto sites = sites::sites_snapshot(engine);
    const sites::Site* site = sites ? proxy::find_site_for_host(*sites, host, tld) : nullptr;
    const bool delivers = site && std::any_of(settings.destinations.begin(), settings.destinations.end(),
                                              [&](const auto& d) { return d.site == site->name; });
    if (!delivers) {
        const std::string target =
            settings.destinations.empty() ? std::string("its site") : settings.destinations.front().site + "." + tld;
        return std::unexpected(EngineError::invalid(fmt::format(
            "{} signs only calls to its own sites. Send this call to {}, or Stop signing in its Headers.", shown,
            target)));
    }
    // A hand-written or earlier signature must not travel beside the fresh one.
    request.headers =
        webhooks::remove_pairs_named(request.headers, webhooks::provider_header_names(settings.provider, settings.generic));
    const std::int64_t seconds = std::max<std::int64_t>(now_ms(), 0) / 1000;
    const auto signed_headers = webhooks::sign_delivery(settings.provider, settings.generic, *secret, request.body,
                                                        seconds, fmt::format("msg_wyvel{}", seconds));
    request.headers.insert(request.headers.end(), signed_headers.begin(), signed_headers.end());
    return {};
}

} // namespace wyvel::calls
