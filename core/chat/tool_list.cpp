/*
 * Sorts agent tools by name into classes and builds the function list a model is offered. Fixed
 * name tables decide: a name found in none of them is left out, so a new tool stays hidden until
 * it is added here. The list builder filters the catalogue by class and model size, drops the one
 * property a tool may have to lose, and wraps the rest as function entries.
 */
#include "core/chat/tool_list.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace wyvel::chat {
namespace {

// The size must equal the number of names: a spare slot would hold an empty view, and a catalogue
// entry without a name would then match it and count as a read.
constexpr std::array<std::string_view, 40> reads = {
    "check_extensions", "database_url", "explain_query", "get_dumps", "get_exception_groups", "get_jobs", "get_logs",
    "get_mail", "get_n_plus_one", "get_outgoing", "get_page_errors", "get_query_groups", "get_recent_requests",
    "get_request", "get_slow_routes", "get_trace", "get_webhook_deliveries", "get_webhook_delivery", "list_backups",
    "list_calls", "list_change_comments", "list_databases", "list_log_sources", "list_routes", "list_services",
    "list_sites", "list_webhooks", "list_workspaces", "meeting_notes", "note_read", "notes_list", "pair_status",
    "project_file", "pull_request", "read_mail", "search_canonical", "site_changes", "site_info", "task_get",
    "tasks_list"};
constexpr std::array<std::string_view, 20> changes = {
    "add_service", "add_workspace", "changes_commit", "changes_stage", "changes_unstage", "create_database",
    "note_add", "note_update", "pair_end", "resolve_change_comment", "run_process", "start_service", "start_site",
    "stop_service", "stop_site", "task_add", "task_done", "task_note", "task_update", "unshare_site"};
constexpr std::array<std::string_view, 22> never = {
    "changes_discard", "changes_push", "delegate_to_local", "drop_database", "local_work", "merge_workspace",
    "pair_let_in", "remove_service", "remove_workspace", "resend_webhook_delivery", "run_artisan", "run_calls",
    "run_code", "secure_site", "send_call", "set_php_version", "share_site", "stop_local_work", "task_block",
    "task_claim", "task_release", "task_review"};
// Narrows `reads` and adds nothing to it: a name that is only here is dropped by its class before
// this table is looked at.
constexpr std::array<std::string_view, 16> small_list = {
    "get_dumps", "get_exception_groups", "get_logs", "get_n_plus_one", "get_query_groups", "get_recent_requests",
    "get_slow_routes", "get_trace", "list_change_comments", "list_log_sources", "list_sites", "meeting_notes",
    "pull_request", "search_canonical", "site_changes", "site_info"};
// One row per tool, because the lookup stops at the first match and would never reach a second.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> removed = {{
    {"get_trace", "include_shared"},
    {"changes_commit", "no_verify"},
    {"changes_push", "no_verify"},
    {"site_changes", "max_chars"},
    {"pull_request", "max_chars"},
}};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::ranges::find(list, name) != list.end();
}

} // namespace

ToolClass chat_tool_class(std::string_view name) {
    if (listed(reads, name)) return ToolClass::reads;
    if (listed(changes, name)) return ToolClass::changes;
    if (listed(never, name)) return ToolClass::never;
    return ToolClass::none;
}

std::string_view removed_tool_property(std::string_view name) {
    for (const auto& [tool, property] : removed)
        if (tool == name) return property;
    return {};
}

std::vector<json> chat_tool_list(std::vector<json> catalogue, bool small_model) {
    std::vector<json> out;
    for (auto& entry : catalogue) {
        // The tests run in this order because indexing an array or a number by key throws. A
        // malformed entry gets an empty name and so falls to `none`.
        const std::string name = entry.is_object() && entry.contains("name") && entry["name"].is_string()
                                     ? entry["name"].get<std::string>()
                                     : std::string();
        switch (chat_tool_class(name)) {
        case ToolClass::never:
        // `continue` acts on the loop and skips the tool; `break` below only leaves the switch,
        // and the entry is built.
        case ToolClass::none: continue;
        case ToolClass::changes:
            if (small_model) continue;
            break;
        case ToolClass::reads:
            if (small_model && !listed(small_list, name)) continue;
            break;
        }
        json schema = entry.contains("inputSchema") ? std::move(entry["inputSchema"]) : json();
        // For site_changes this takes max_chars out of the schema's properties. Erasing by key
        // throws on anything but an object, hence the type checks; an absent key is no error.
        if (auto property = removed_tool_property(name); !property.empty() && schema.is_object())
            if (auto props = schema.find("properties"); props != schema.end() && props->is_object())
                props->erase(std::string(property));
        json description = entry.contains("description") ? std::move(entry["description"]) : json();
        out.push_back({{"type", "function"},
                       {"function", {{"name", name}, {"description", std::move(description)}, {"parameters", std::move(schema)}}}});
    }
    return out;
}

} // namespace wyvel::chat
