#include "cli/sites/import_command.hpp"

#include "cli/sites/service_command.hpp"
#include "cli/text/import_display.hpp"
#include "cli/text/json_members.hpp"
#include "cli/text/terminal_text.hpp"
#include "core/base/utf8.hpp"
#include "core/client/typed.hpp"

#include <fmt/format.h>

#include <set>

namespace wyvel::cli {
namespace {

using Json = nlohmann::json;

asio::awaitable<CommandResult> import_database(Record database, CommandContext context) {
    const std::string kind = database.text("kind").value_or("");
    const std::string name = database.text("database").value_or("");
    const auto version = database.text("version");
    const auto file = database.text("file");
    if (!file) {
        const auto port = database.number("port");
        Json body{{"kind", kind}, {"port", port ? Json(*port) : Json(nullptr)}, {"database", name}};
        auto dump = co_await client::post_record<api::DumpCommand>(context.endpoint, "/v1/import/dump-command", std::move(body));
        if (!dump) co_return std::unexpected(std::move(dump.error()));
        context.console.out(print_database_import_steps(kind, name, version, *dump));
        co_return 0;
    }
    std::string chosen = version.value_or("");
    auto kinds = co_await client::get_value(context.endpoint, "/v1/services");
    if (!kinds) co_return std::unexpected(std::move(kinds.error()));
    if (auto offered = offered_kind(*kinds, kind)) {
        auto picked = pick_catalogue_version(offered->versions, version);
        if (!picked) {
            const std::string recommended = offered->versions.empty() ? "" : offered->versions.front();
            co_return command_error(fmt::format("Quenlo has no {} {}. Leave out --version to use {}.", dump_kind_name(kind),
                                                reveal_hidden_chars(version.value_or("")), recommended));
        }
        chosen = *picked;
    }
    if (file->empty()) co_return command_error("The dump's path is empty. Name the dump file to restore.");
    std::error_code failed;
    const auto absolute = std::filesystem::absolute(context.current_folder / *file, failed);
    if (failed) co_return command_error(fmt::format("Couldn't find {}: {}", *file, failed.message()));
    if (!is_utf8(absolute.string())) {
        co_return command_error("The dump's path isn't valid text. Rename the file or its folder, then try again.");
    }
    Json body{{"kind", kind}, {"version", chosen}, {"database", name}, {"file", absolute.string()}};
    auto restored = co_await client::post_value(context.endpoint, "/v1/import/database", std::move(body));
    if (!restored) co_return std::unexpected(std::move(restored.error()));
    context.console.out(fmt::format("Restoring {} into {}. Follow it with: wyvel backup list\n", reveal_hidden_chars(name),
                                    reveal_hidden_chars(json_text(*restored, "service").value_or(""))));
    co_return 0;
}

asio::awaitable<CommandResult> import_from(std::string tool, Record import, CommandContext context) {
    Json plan_body{{"source", tool}};
    auto plan = co_await client::post_record<api::ImportPlan>(context.endpoint, "/v1/import/plan", std::move(plan_body));
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    const bool project_files = import.flag("project_files") || tool == "projects";
    const auto skipped = import.list("skip");
    for (const auto& id : skipped) {
        const bool known = std::ranges::any_of(plan->items, [&](const api::ImportItem& item) { return item.id == id; });
        if (!known) {
            co_return command_error(fmt::format("Nothing to import has the id {}. Run `wyvel import {} --dry-run` to see the ids.",
                                                reveal_hidden_chars(id), tool));
        }
    }
    Json chosen = Json::array();
    std::set<std::string> chosen_ids;
    for (const auto& item : plan->items) {
        if (!(item.checked || (project_files && item.kind == api::ItemKind::projectFile))) continue;
        if (std::ranges::find(skipped, item.id) != skipped.end()) continue;
        chosen.push_back(Json{{"id", item.id}, {"digest", item.digest}});
        chosen_ids.insert(item.id);
    }
    context.console.out(render_import_plan(*plan, chosen_ids, project_files));
    if (import.flag("dry_run")) {
        context.console.out("Nothing changed. Run without --dry-run to import.\n");
        co_return 0;
    }
    if (chosen.empty()) {
        context.console.out("Nothing to import. Nothing changed.\n");
        co_return 0;
    }
    if (!import.flag("yes")) {
        // The question goes to standard error: where the plan is written doesn't matter.
        if (!context.console.input_terminal) {
            co_return command_error(fmt::format(
                "Importing changes Quenlo's sites. Run `wyvel import {}` at a terminal to confirm, or add --yes.", tool));
        }
        auto confirmed = co_await read_yes_no(context.console, [&] {
            context.console.err(chosen.size() == 1 ? std::string("Import the item marked [x]? [y/N] ")
                                                   : fmt::format("Import the {} items marked [x]? [y/N] ", chosen.size()));
        });
        if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
        if (!*confirmed) {
            context.console.out("Didn't import. Nothing changed.\n");
            co_return 0;
        }
    }
    Json apply_body{{"source", tool}, {"chosen", std::move(chosen)}};
    auto report = co_await client::post_record<api::ImportReport>(context.endpoint, "/v1/import/apply", std::move(apply_body));
    if (!report) co_return std::unexpected(std::move(report.error()));
    const auto counts = describe_import_counts(*report);
    for (const auto& line : counts.summary) context.console.out(line + "\n");
    for (const auto& line : counts.failures) context.console.err(line + "\n");
    const std::size_t failed = counts.failures.size();
    if (failed == 1) {
        co_return command_error(
            fmt::format("1 item wasn't imported. Run `wyvel import {} --dry-run` to see where it stands.", tool));
    }
    if (failed > 1) {
        co_return command_error(fmt::format(
            "{} items weren't imported. Run `wyvel import {} --dry-run` to see where they stand.", failed, tool));
    }
    co_return 0;
}

} // namespace

std::optional<std::string> pick_catalogue_version(const std::vector<std::string>& versions,
                                                  const std::optional<std::string>& requested) {
    const std::string wanted(requested ? trim_unicode_space(*requested) : std::string_view());
    if (wanted.empty()) {
        if (versions.empty()) return std::nullopt;
        return versions.front();
    }
    for (const auto& version : versions) {
        if (version == wanted) return version;
    }
    for (const auto& version : versions) {
        if (version.starts_with(wanted + ".")) return version;
    }
    return std::nullopt;
}

asio::awaitable<CommandResult> run_import_command(Record command, CommandContext context) {
    if (const Record* sub = command.sub(); sub && sub->name == "database") {
        co_return co_await import_database(*sub, std::move(context));
    }
    if (auto source = command.text("source")) co_return co_await import_from(*source, std::move(command), std::move(context));
    auto found = co_await client::get_record<std::vector<api::Found>>(context.endpoint, "/v1/import/found");
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (found->empty()) co_return command_error("Quenlo found no other tool's settings. Park a folder instead: wyvel park ~/Sites");
    const std::string first = import_tool_word(found->front().source);
    if (found->size() == 1) co_return co_await import_from(first, std::move(command), std::move(context));
    std::vector<std::string> names;
    for (const auto& entry : *found) names.push_back(import_tool_name(import_tool_word(entry.source)));
    co_return command_error(fmt::format("Found settings from {}. Name one: wyvel import {}", join_with_and(names), first));
}

} // namespace wyvel::cli
