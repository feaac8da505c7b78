#include "core/sharing/named_domain.hpp"

#include "core/base/utf8.hpp"
#include "core/config/config.hpp"
#include "core/config/sharing_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/sharing/sharing_settings.hpp"
#include "core/sharing/tunnel_program.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

namespace wyvel::sharing {
namespace {

constexpr std::string_view site_mark = "{site}";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), lower);
    return out;
}

std::string replace_all(std::string_view text, std::string_view with) {
    std::string out;
    for (std::size_t at = 0;;) {
        const auto found = text.find(site_mark, at);
        if (found == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, found - at)).append(with);
        at = found + site_mark.size();
    }
}

ShareView share_view(std::string mode, bool is_protected, std::string state, std::optional<std::string> url,
                     std::optional<std::string> error) {
    ShareView view;
    view.mode = std::move(mode);
    view.url = std::move(url);
    view.state = std::move(state);
    view.is_protected = is_protected;
    view.error = std::move(error);
    return view;
}

} // namespace

std::string tunnel_name_for_host(std::string_view short_host) {
    std::string label = lower_ascii(trim_unicode_space(short_host));
    for (auto& c : label)
        if (!ascii_alnum(c)) c = '-';
    const auto first = label.find_first_not_of('-');
    if (first == std::string::npos) return "wyvel-";
    label = label.substr(first, label.find_last_not_of('-') - first + 1);
    return "wyvel-" + label;
}

std::string default_tunnel_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return tunnel_name_for_host("");
    std::string_view host(name);
    return tunnel_name_for_host(utf8_lossy(host.substr(0, host.find('.'))));
}

std::optional<std::string> check_address_pattern_chars(std::string_view pattern, std::string_view zone) {
    if (pattern.find(site_mark) == std::string_view::npos) return "The address pattern needs {site} in it";
    const std::string ending = "." + std::string(zone);
    if (!pattern.ends_with(ending)) return fmt::format("The address must end in .{}", zone);
    const auto head = pattern.substr(0, pattern.size() - ending.size());
    if (head.find('.') != std::string_view::npos)
        return fmt::format("Use one level below {0}, like {{site}}.{0} or {{site}}-dev.{0}: Cloudflare's free "
                           "certificate doesn't cover deeper names",
                           zone);
    const auto filled = replace_all(head, "a");
    if (!std::ranges::all_of(filled, [](char c) { return ascii_alnum(c) || c == '-'; }))
        return "Use letters, numbers and dashes around {site}";
    return std::nullopt;
}

std::string share_host_name(std::string_view pattern, std::string_view site) {
    return lower_ascii(replace_all(pattern, site));
}

ShareView quick_share_view(bool is_protected, std::string state, std::optional<std::string> url,
                           std::optional<std::string> error) {
    return share_view("quick", is_protected, std::move(state), std::move(url), std::move(error));
}

ShareView named_share_view(bool is_protected, std::string state, std::optional<std::string> url,
                           std::optional<std::string> error) {
    return share_view("named", is_protected, std::move(state), std::move(url), std::move(error));
}

asio::awaitable<engine::EngineResult<std::vector<api::CloudflareZone>>> token_zones(std::string token) {
    auto client = new_cloudflare_client(token);
    if (!client) co_return std::unexpected(engine::EngineError::other(client.error()));
    auto verified = co_await verify_cloudflare_token(*client);
    if (!verified) co_return std::unexpected(engine::EngineError::invalid(verified.error()));
    auto zones = co_await list_cloudflare_zones(*client);
    if (!zones) co_return std::unexpected(engine::EngineError::invalid(zones.error()));
    co_return std::move(*zones);
}

engine::EngineResult<config::SharingSecrets> save_sharing_settings(engine::Engine& engine, std::string tunnel_token,
                                                                   std::string api_token) {
    return change_sharing_secrets(engine, [&](config::SharingSecrets& secrets) {
        secrets.api_token = std::string(trim_unicode_space(api_token));
        secrets.tunnel_token = std::move(tunnel_token);
    });
}

engine::EngineResult<void> connect_named_domain(engine::Engine& engine, config::NamedTunnel domain) {
    auto saved = engine::change_settings(engine, [&](config::Config& config) {
        config.sharing->domain = std::move(domain);
        config.sharing->use_domain = true;
    });
    if (!saved) return saved;
    sites::refresh_sites(engine);
    return {};
}

asio::awaitable<engine::EngineResult<void>> connect_domain(std::shared_ptr<engine::Engine> engine,
                                                           api::TokenBody body) {
    auto client = new_cloudflare_client(body.token);
    if (!client) co_return std::unexpected(engine::EngineError::other(client.error()));
    auto zones = co_await token_zones(body.token);
    if (!zones) co_return std::unexpected(std::move(zones.error()));
    auto zone = std::ranges::find(*zones, body.zone_id, &api::CloudflareZone::id);
    if (zone == zones->end())
        co_return std::unexpected(engine::EngineError::invalid("That domain isn't available to this token"));
    const auto pattern = lower_ascii(trim_unicode_space(body.pattern));
    if (auto broken = check_address_pattern_chars(pattern, zone->name))
        co_return std::unexpected(engine::EngineError::invalid(std::move(*broken)));

    const auto name = default_tunnel_name();
    auto found = co_await find_cloudflare_tunnel(*client, zone->account_id, name);
    if (!found) co_return std::unexpected(engine::EngineError::invalid(found.error()));
    std::string tunnel;
    if (*found) {
        tunnel = std::move(**found);
    } else {
        auto created = co_await create_cloudflare_tunnel(*client, zone->account_id, name);
        if (!created) co_return std::unexpected(engine::EngineError::invalid(created.error()));
        tunnel = std::move(*created);
    }
    auto run_token = co_await cloudflare_tunnel_token(*client, zone->account_id, tunnel);
    if (!run_token) co_return std::unexpected(engine::EngineError::invalid(run_token.error()));

    config::NamedTunnel domain{zone->account_id, zone->id, zone->name, tunnel, name, pattern};
    auto store = [engine, run_token = std::move(*run_token), api_token = body.token,
                  domain = std::move(domain)]() mutable -> engine::EngineResult<void> {
        auto saved = save_sharing_settings(*engine, std::move(run_token), std::move(api_token));
        if (!saved) return std::unexpected(std::move(saved.error()));
        return connect_named_domain(*engine, std::move(domain));
    };
    auto stored = co_await run_blocking(std::move(store));
    if (!stored) co_return std::unexpected(engine::EngineError::other(stored.error().message()));
    if (!*stored) co_return std::unexpected(std::move(stored->error()));
    engine::emit_state_changed(*engine);
    co_return engine::EngineResult<void>{};
}

asio::awaitable<ProviderResult<CloudflareClient>> start_named_share(std::shared_ptr<engine::Engine> engine,
                                                                    config::NamedTunnel domain,
                                                                    std::uint16_t share_port) {
    auto read = [engine] { return read_sharing_secrets(*engine).record; };
    auto secrets = co_await run_blocking(std::move(read));
    if (!secrets) co_return std::unexpected(secrets.error().message());
    if (!secrets->api_token || !secrets->tunnel_token)
        co_return std::unexpected(std::string(connect_domain_again_text));
    auto client = new_cloudflare_client(*secrets->api_token);
    if (!client) co_return std::unexpected(std::move(client.error()));
    if (!supervisor_of(*engine))
        co_return std::unexpected(std::string("Sharing isn't ready yet. Try again in a moment."));

    using Kind = supervisor::ProcessStatus::Kind;
    const auto status = supervisor_of(*engine)->process_status(named_tunnel_key).kind;
    if (status != Kind::stopped && status != Kind::failed) co_return std::move(*client);

    auto ingress = co_await put_tunnel_ingress(*client, domain.account_id, domain.tunnel_id, share_port);
    if (!ingress) co_return std::unexpected(std::move(ingress.error()));
    auto program = co_await ensure_cloudflared(engine);
    if (!program) co_return std::unexpected(std::move(program.error()));
    // The run token goes in the environment: a command line is readable by every local user.
    auto launch = new_supervised_process(std::string(named_tunnel_key), *program, {"tunnel", "--no-autoupdate", "run"});
    launch.env.emplace_back("TUNNEL_TOKEN", std::move(*secrets->tunnel_token));
    auto started = co_await supervisor::ensure_process_running(supervisor_of(*engine), std::move(launch));
    if (!started) co_return std::unexpected(started.error().message());
    co_return std::move(*client);
}

} // namespace wyvel::sharing
