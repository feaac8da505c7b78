#include "cli/traffic/requests_command.hpp"

#include "cli/command_site.hpp"
#include "cli/text/json_members.hpp"
#include "cli/text/terminal_text.hpp"
#include "core/base/quoting.hpp"
#include "core/client/events.hpp"
#include "core/codec/json_codec.hpp"

#include <fmt/format.h>


namespace wyvel::cli {
namespace {

std::string text_member(const nlohmann::json& object, std::string_view name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

std::string request_line(const nlohmann::json& request) {
    if (!request.is_object()) return request_line(nlohmann::json::object());
    auto status = request.find("status");
    const std::string status_text = status == request.end() ? "null" : status->dump();
    auto via = request.find("via");
    const bool tunnel = via != request.end() && via->is_string() && via->get<std::string>() == "tunnel";
    // Addresses come from whoever reached the site, a shared one included: no terminal controls.
    return fmt::format("{:<7} {:<4} {:<60} {:>6} ms  {}{}\n", reveal_hidden_chars(text_member(request, "method")),
                       status_text, reveal_hidden_chars(text_member(request, "uri")),
                       rounded_number_text(json_member(request, "durationMs")), text_member(request, "site"),
                       tunnel ? "  (tunnel)" : "");
}

asio::awaitable<CommandResult> list_requests(Record command, CommandContext context) {
    std::optional<std::string> site_id;
    if (auto name = command.text("site")) {
        auto site = co_await resolve_command_site(context.endpoint, name, context.current_folder);
        if (!site) co_return std::unexpected(std::move(site.error()));
        site_id = site->id;
    } else {
        // Outside a site folder every site's requests are listed.
        auto site = co_await resolve_command_site(context.endpoint, std::nullopt, context.current_folder);
        if (site) site_id = site->id;
    }
    std::string path = "/v1/requests?limit=30";
    if (site_id) path += "&site=" + percent_encode_segment(*site_id);
    auto list = co_await client::get_value(context.endpoint, path);
    if (!list) co_return std::unexpected(std::move(list.error()));
    std::string out;
    if (list->is_array())
        for (auto it = list->rbegin(); it != list->rend(); ++it) out += request_line(*it);
    context.console.out(out);
    if (!command.flag("follow")) co_return 0;
    auto stream = co_await client::event_stream(context.endpoint);
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    while (auto event = co_await client::next_server_event(*stream)) {
        const auto* request = std::get_if<api::RequestSummary>(&*event);
        if (!request || (site_id && request->site != *site_id)) continue;
        context.console.out(request_line(nlohmann::json(codec::encode_json(*request))));
    }
    co_return 0;
}

} // namespace wyvel::cli
