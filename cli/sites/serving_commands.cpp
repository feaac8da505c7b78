#include "cli/sites/serving_commands.hpp"

#include "cli/command_site.hpp"
#include "core/base/quoting.hpp"

#include <fmt/format.h>

namespace wyvel::cli {
namespace {

bool starts_with_ascii_case_blind(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string served_folder_line(const sites::SiteView& site) {
    if (!site.served_folder) return fmt::format("{} runs its own server, so it isn't served from a folder\n", site.domain);
    if (*site.served_folder == ".") return fmt::format("{} is served from the project folder\n", site.domain);
    return fmt::format("{} is served from {}/\n", site.domain, *site.served_folder);
}

std::string port_line(const sites::SiteView& site, std::uint16_t port) {
    return fmt::format("{} sends requests to port {}. Quenlo doesn't start that app.\n", site.domain, port);
}

} // namespace

Result<std::uint16_t> parse_proxy_target(std::string_view target) {
    auto port_error = [] { return fail("Use a port number, like 3000."); };
    for (std::string_view scheme : {"http://", "https://"}) {
        if (starts_with_ascii_case_blind(target, scheme)) {
            target.remove_prefix(scheme.size());
            break;
        }
    }
    while (!target.empty() && target.back() == '/') target.remove_suffix(1);
    std::string_view host;
    std::string_view port_text = target;
    if (auto colon = target.rfind(':'); colon != std::string_view::npos) {
        host = target.substr(0, colon);
        port_text = target.substr(colon + 1);
    }
    if (port_text.empty() || port_text.size() > 5) return port_error();
    unsigned port = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9') return port_error();
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port < 1 || port > 65535) return port_error();
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    const bool local = host.empty() || host == "::1" || host == "127.0.0.1" ||
                       (host.size() == 9 && starts_with_ascii_case_blind(host, "localhost"));
    if (!local) return fail("Quenlo only sends requests to this computer: use 127.0.0.1, ::1 or localhost.");
    return static_cast<std::uint16_t>(port);
}

asio::awaitable<CommandResult> set_site_command(Record command, CommandContext context) {
    const std::string site = command.text("site").value_or("");
    const std::string run = command.text("command").value_or("");
    auto path = fmt::format("/v1/sites/{}/command", percent_encode_segment(site));
    nlohmann::json body{{"command", run}};
    auto done = co_await client::post_value(context.endpoint, std::move(path), std::move(body));
    if (!done) co_return std::unexpected(std::move(done.error()));
    context.console.out(fmt::format("{}.test will start with: {}\n", site, run));
    co_return 0;
}

asio::awaitable<CommandResult> set_octane(Record command, CommandContext context) {
    auto site = co_await resolve_command_site(context.endpoint, command.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    const std::string server = command.text("server").value_or("");
    const bool off = server == "off";
    nlohmann::json body{{"server", off ? nlohmann::json(nullptr) : nlohmann::json(server)}};
    auto done = co_await client::post_value(context.endpoint, site_route(*site, "octane"), std::move(body));
    if (!done) co_return std::unexpected(std::move(done.error()));
    context.console.out(off ? fmt::format("{} is served by PHP-FPM again\n", site->domain)
                            : fmt::format("{} is served by Octane with {}\n", site->domain, server));
    co_return 0;
}

asio::awaitable<CommandResult> set_docroot(Record command, CommandContext context) {
    auto site = co_await resolve_command_site(context.endpoint, command.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    if (auto value = command.text("path")) {
        const bool automatic = *value == "auto";
        nlohmann::json body{{"docroot", automatic ? nlohmann::json(nullptr) : nlohmann::json(*value)}};
        auto done = co_await client::post_value(context.endpoint, site_route(*site, "docroot"), std::move(body));
        if (!done) co_return std::unexpected(std::move(done.error()));
        if (automatic) {
            context.console.out(fmt::format("{} is served from the folder Quenlo detects again\n", site->domain));
            co_return 0;
        }
        // What the daemon now serves, which may differ from what was typed.
        site = co_await resolve_command_site(context.endpoint, command.text("site"), context.current_folder);
        if (!site) co_return std::unexpected(std::move(site.error()));
    }
    context.console.out(served_folder_line(*site));
    co_return 0;
}

asio::awaitable<CommandResult> set_proxy(Record command, CommandContext context) {
    auto site = co_await resolve_command_site(context.endpoint, command.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    auto target = command.text("target");
    if (!target) {
        const std::uint16_t port = site->proxy_to.value_or(0);
        context.console.out(port != 0 ? port_line(*site, port)
                                      : fmt::format("{} is served from its folder, not a port\n", site->domain));
        co_return 0;
    }
    if (*target == "off") {
        nlohmann::json body{{"port", nullptr}};
        auto done = co_await client::post_value(context.endpoint, site_route(*site, "proxy"), std::move(body));
        if (!done) co_return std::unexpected(std::move(done.error()));
        context.console.out(fmt::format("{} is served from its folder again\n", site->domain));
        co_return 0;
    }
    auto port = parse_proxy_target(*target);
    if (!port) co_return command_error(port.error().message());
    nlohmann::json body{{"port", *port}};
    auto done = co_await client::post_value(context.endpoint, site_route(*site, "proxy"), std::move(body));
    if (!done) co_return std::unexpected(std::move(done.error()));
    context.console.out(port_line(*site, *port));
    co_return 0;
}

asio::awaitable<CommandResult> init_project_file(Record command, CommandContext context) {
    auto site = co_await resolve_command_site(context.endpoint, command.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    nlohmann::json body{{"overwrite", command.flag("force")}};
    auto answer = co_await client::post_value(context.endpoint, site_route(*site, "project/init"), std::move(body));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    std::string text;
    if (answer->is_object() && answer->contains("text") && (*answer)["text"].is_string())
        text = (*answer)["text"].get<std::string>();
    context.console.out(text + "\n");
    co_return 0;
}

} // namespace wyvel::cli
