#include "cli/sites/service_command.hpp"

#include "cli/link/daemon_requests.hpp"
#include "cli/link/state_record.hpp"
#include "cli/text/text_columns.hpp"
#include "cli/text/json_members.hpp"
#include "core/base/quoting.hpp"
#include "core/base/text/text_helpers.hpp"
#include "core/codec/json_codec.hpp"

#include <fmt/format.h>

namespace wyvel::cli {
namespace {

std::string_view state_mark(services::ServiceState state) {
    switch (state) {
    case services::ServiceState::running: return "●";
    case services::ServiceState::failed: return "✕";
    case services::ServiceState::starting:
    case services::ServiceState::stopped: return "○";
    }
    return "○";
}

asio::awaitable<client::ClientResult<std::vector<services::ServiceView>>> service_list(std::filesystem::path endpoint) {
    auto state = co_await get_state(std::move(endpoint));
    if (!state) co_return std::unexpected(std::move(state.error()));
    co_return std::move(state->services);
}

std::string service_path(const std::string& id) { return "/v1/services/" + percent_encode_segment(id); }

// The daemon writes a port's unknown holder as null; the printed record leaves it out.
nlohmann::ordered_json printed_service(const services::ServiceView& service) {
    auto out = codec::encode_json(service);
    if (auto problem = out.find("problem"); problem != out.end() && problem->is_object()) {
        if (auto holder = problem->find("holder"); holder != problem->end() && holder->is_null()) problem->erase(holder);
    }
    return out;
}

asio::awaitable<CommandResult> list_services(Record list, CommandContext context) {
    auto services = co_await service_list(context.endpoint);
    if (!services) co_return std::unexpected(std::move(services.error()));
    if (list.flag("json")) {
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (const auto& service : *services) all.push_back(printed_service(service));
        context.console.out(all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    } else {
        context.console.out(service_rows(*services));
    }
    co_return 0;
}

asio::awaitable<CommandResult> add_service(Record add, CommandContext context) {
    const std::string kind = add.text("kind").value_or("");
    const auto port = add.number("port");
    const auto version = add.text("version");
    nlohmann::json body{{"kind", kind},
                        {"port", port ? nlohmann::json(*port) : nlohmann::json(nullptr)},
                        {"version", version ? nlohmann::json(*version) : nlohmann::json(nullptr)}};
    auto added = co_await client::post_value(context.endpoint, "/v1/services", std::move(body));
    if (!added) co_return std::unexpected(std::move(added.error()));
    std::string id = kind;
    if (added->is_object() && added->contains("id") && (*added)["id"].is_string()) id = (*added)["id"];
    auto services = co_await service_list(context.endpoint);
    if (!services) co_return std::unexpected(std::move(services.error()));
    auto found = std::ranges::find(*services, id, &services::ServiceView::id);
    if (found == services->end()) {
        context.console.out(fmt::format("Added {}. It starts now, downloading it the first time.\n", id));
    } else {
        nlohmann::json kinds;
        if (found->title.empty()) {
            auto listed = co_await client::get_value(context.endpoint, "/v1/services");
            if (!listed) co_return std::unexpected(std::move(listed.error()));
            kinds = std::move(*listed);
        }
        // A packaged server downloads nothing.
        context.console.out(fmt::format("Added {} as {} on 127.0.0.1:{}. It starts now{}.\n",
                                        service_display_name(*found, kinds), id, found->port,
                                        found->system_programs ? "" : ", downloading it the first time"));
    }
    co_return 0;
}

asio::awaitable<CommandResult> switch_service(Record command, CommandContext context) {
    const std::string id = command.text("id").value_or("");
    const bool start = command.name == "start";
    auto done = co_await client::post_value(context.endpoint, service_path(id) + (start ? "/start" : "/stop"),
                                            nlohmann::json::object());
    if (!done) co_return std::unexpected(std::move(done.error()));
    context.console.out(start ? fmt::format("Starting {}. It starts with Quenlo from now on.\n", id)
                              : fmt::format("Stopped {}. It stays off until you start it.\n", id));
    co_return 0;
}

asio::awaitable<CommandResult> remove_service(Record remove, CommandContext context) {
    const std::string id = remove.text("id").value_or("");
    const bool delete_data = remove.flag("delete_data");
    auto services = co_await service_list(context.endpoint);
    if (!services) co_return std::unexpected(std::move(services.error()));
    std::optional<std::string> data_path;
    auto found = std::ranges::find(*services, id, &services::ServiceView::id);
    if (found != services->end()) data_path = found->display_data_path;
    // A database server's whole data folder goes at once: a person confirms it first.
    if (delete_data && !remove.flag("force") && found != services->end()) {
        if (!context.console.interactive)
            co_return command_error("Add --force to move its data to the Trash without asking.");
        auto typed = co_await context.console.read_line([&] {
            context.console.err(fmt::format("Remove {0} and move its data folder {1} to the Trash? Type {0} to confirm: ",
                                            id, data_path.value_or("")));
        });
        if (!typed) co_return std::unexpected(std::move(typed.error()));
        if (!*typed || **typed != id) co_return command_error("Nothing was removed: the id didn't match.");
    }
    auto removed = co_await client::delete_value(context.endpoint,
                                                 service_path(id) + (delete_data ? "?deleteData=true" : ""));
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    if (delete_data) {
        context.console.out(fmt::format("Removed {}. Its data folder is in the Trash.\n", id));
    } else if (data_path) {
        context.console.out(fmt::format("Removed {}. Its data stays in {}.\n", id, *data_path));
    } else {
        context.console.out(fmt::format("Removed {}. Its data stays on disk.\n", id));
    }
    co_return 0;
}

} // namespace

std::optional<OfferedKind> offered_kind(const nlohmann::json& kinds, std::string_view kind) {
    if (!kinds.is_array()) return std::nullopt;
    for (const auto& entry : kinds) {
        if (!entry.is_object() || json_text(entry, "kind") != kind) continue;
        OfferedKind offered{.label = json_text(entry, "label").value_or(std::string(kind)), .versions = {}};
        if (auto versions = entry.find("versions"); versions != entry.end() && versions->is_array()) {
            for (const auto& version : *versions) {
                if (auto text = version.is_object() ? json_text(version, "version") : std::nullopt)
                    offered.versions.push_back(std::move(*text));
            }
        }
        return offered;
    }
    return std::nullopt;
}

std::string service_display_name(const services::ServiceView& service, const nlohmann::json& kinds) {
    if (!service.title.empty()) return service.title;
    auto offered = offered_kind(kinds, service.kind);
    if (!offered) return service.label + " " + service.version;
    // The mail catcher is titled by its label alone.
    if (service.kind == "mail") return offered->label;
    return offered->label + " " + short_service_version(service.kind, service.version);
}

std::string service_rows(const std::vector<services::ServiceView>& services) {
    std::string out;
    for (const auto& service : services) {
        // The whole version, unless the daemon's name says another server runs the kind. A name
        // that is the label alone (the mail catcher's) says no such thing.
        const bool runs_as_other = !service.title.empty() && service.title != service.label &&
                                   !service.title.starts_with(service.label + " ");
        out += fmt::format("{} {} {} 127.0.0.1:{}  {}", state_mark(service.state), padded(service.id, 14),
                           padded(runs_as_other ? service.title : service.label + " " + service.version, 18),
                           service.port,
                           service.autostart ? "on" : "off");
        if (service.detail) out += "  " + *service.detail;
        out += '\n';
    }
    return out;
}

asio::awaitable<CommandResult> run_service_command(Record command, CommandContext context) {
    const Record* sub = command.sub();
    if (!sub) co_return command_error("Name a service command. Run wyvel service --help.");
    Record chosen = *sub;
    if (chosen.name == "list") co_return co_await list_services(std::move(chosen), std::move(context));
    if (chosen.name == "add") co_return co_await add_service(std::move(chosen), std::move(context));
    if (chosen.name == "start" || chosen.name == "stop") co_return co_await switch_service(std::move(chosen), std::move(context));
    if (chosen.name == "remove") co_return co_await remove_service(std::move(chosen), std::move(context));
    co_return command_error("Unknown service command " + chosen.name + ". Run wyvel service --help.");
}

} // namespace wyvel::cli
