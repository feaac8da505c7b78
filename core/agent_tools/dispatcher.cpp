/*
 * Takes a tool call by name, puts its arguments in order and hands it to the family that runs it.
 * call_tool is the way in: coerce_tool_args repairs a copy of the arguments, check_tool_arg_types
 * refuses what is still of the wrong type, and the first family predicate that matches picks the
 * handler, with the core tools as the fallback. Repair and check both read the tool's input schema
 * and leave tools outside one fixed list alone. The remaining helpers settle which name a call
 * acts under and build the arguments for a chat about a site's changes.
 */
#include "core/agent_tools/dispatcher.hpp"

#include "core/agent_tools/catalogue.hpp"
#include "core/agent_tools/families.hpp"
#include "core/base/utf8.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>

namespace wyvel::agent_tools {
namespace {

// Being on this list is what turns on both the repair and the type check; for other names those
// two steps pass the arguments through untouched.
constexpr std::array<std::string_view, 6> service_and_database_tools = {
    "add_service", "remove_service", "list_databases", "create_database", "drop_database", "database_url"};

bool coerced(std::string_view name) { return std::ranges::find(service_and_database_tools, name) != service_and_database_tools.end(); }

// Gives null for a tool that isn't found, which callers catch with is_object(). `entry` isn't
// const because operator[] then yields null for a missing key instead of being undefined.
json tool_properties(std::string_view name) {
    json entry = find_tool(name);
    if (!entry.is_object()) return nullptr;
    return entry["inputSchema"]["properties"];
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, and a plain char
               // above 0x7f can be negative, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// An empty text passes, so callers test for that themselves. Bytes of non-ASCII UTF-8 characters
// fall outside the range whether char is signed or not.
bool printable_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

} // namespace

asio::awaitable<void> pause(std::chrono::milliseconds wait) {
    // The timer lives in the coroutine's frame, so it outlasts the wait, and the thread is free
    // for other work meanwhile.
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    co_await timer.async_wait(asio::use_awaitable);
}

bool is_reserved_chat_name(std::string_view text) {
    return equals_ignoring_ascii_case(trim_unicode_space(text), "Quenlo chat");
}

// Never fails: a name that can't be used is replaced, where tool_arg_by_b returns an error for the
// assistant to act on.
std::string tool_arg_by(HostKind kind, const json& args) {
    if (kind == HostKind::chat) return "Quenlo chat";
    const json& by = arg(args, "by");
    if (!by.is_string()) return "an assistant";
    std::string name(trim_unicode_space(by.get<std::string>()));
    if (name.empty() || equals_ignoring_ascii_case(name, "you") || is_reserved_chat_name(name) || !printable_ascii(name))
        return "an assistant";
    return name;
}

ArgResult<std::string> tool_arg_by_b(HostKind kind, const json& args) {
    if (kind == HostKind::chat) return std::string("Quenlo chat");
    std::string name(trim_unicode_space(text_arg(args, "by")));
    // Tested ahead of the other rules so that this name gets its own message.
    if (is_reserved_chat_name(name))
        return std::unexpected("\xe2\x80\x9cQuenlo chat\xe2\x80\x9d is Quenlo's own chat. Say who you are in `by`, e.g. \"Claude Code\".");
    std::size_t characters = 0;
    // Counts characters, not bytes: 40 accented letters take 80 bytes but pass the limit of 60,
    // and so reach the message about plain letters instead.
    for (std::size_t pos = 0; pos < name.size(); ++characters) next_scalar(name, pos);
    if (name.empty() || equals_ignoring_ascii_case(name, "you") || characters > 60)
        return std::unexpected("Say who you are in `by`, e.g. \"Claude Code\"; \"you\" is the person using Quenlo.");
    if (!printable_ascii(name)) return std::unexpected("Agent names use plain letters, digits and punctuation.");
    return name;
}

json chat_changes_context(const std::string& site, const ChangesChat& chat) {
    json args = {{"site", site}, {"mode", chat.branch ? "branch" : "uncommitted"}};
    std::string file = chat.file ? std::string(trim_unicode_space(*chat.file)) : std::string();
    // A missing or blank file means the whole set of changes, with diffs included. Any line range
    // is then ignored, since it has no file to refer to.
    if (file.empty()) {
        args["include_diffs"] = true;
        return args;
    }
    args["file"] = file;
    if (chat.lines) {
        args["start_line"] = chat.lines->first;
        args["end_line"] = chat.lines->second;
    }
    return args;
}

// Works on a copy and never refuses anything. " +42 " becomes 42 for an integer property, and 2024
// becomes "2024" for a string one; what can't be converted, such as "-1" or "4.5" for an integer,
// stays as it is for check_tool_arg_types to judge.
json coerce_tool_args(std::string_view name, const json& args) {
    json out = args;
    if (!coerced(name) || !args.is_object()) return out;
    json properties = tool_properties(name);
    if (!properties.is_object()) return out;
    for (auto& [key, value] : out.items()) {
        auto property = properties.find(key);
        if (property == properties.end() || !(*property)["type"].is_string()) continue;
        const std::string type = (*property)["type"];
        if (type == "integer" && value.is_string()) {
            std::string_view text = trim_unicode_space(value.get_ref<const std::string&>());
            if (text.starts_with('+')) text.remove_prefix(1);
            if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) continue;
            std::uint64_t number = 0;
            auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), number);
            // `text` points into the string held by `value`, so `value` may be overwritten only
            // once parsing is done. Digits too large for 64 bits leave it as text.
            if (failed == std::errc() && end == text.data() + text.size()) value = number;
        } else if (type == "string" && value.is_number()) {
            value = value.dump();
        }
    }
    return out;
}

// Expects arguments that have been through coerce_tool_args; before that, "42" for an integer
// would be refused. Only keys that are present get checked, so a missing argument, a null or a key
// the schema doesn't know passes.
std::optional<std::string> check_tool_arg_types(std::string_view name, const json& args) {
    if (!coerced(name) || !args.is_object()) return std::nullopt;
    json properties = tool_properties(name);
    if (!properties.is_object()) return std::nullopt;
    for (const auto& [key, value] : args.items()) {
        auto property = properties.find(key);
        if (property == properties.end() || value.is_null() || !(*property)["type"].is_string()) continue;
        const std::string type = (*property)["type"];
        if (type == "integer" && !whole_number(value))
            return key + " must be a whole number, not " + compact(value) + ".";
        if (type == "string" && !value.is_string()) return key + " must be text, not " + compact(value) + ".";
    }
    return std::nullopt;
}

// Uses the same six predicates that call_tool routes by, so a new family has to be added in both
// places.
bool checks_own_arguments(std::string_view name) {
    return is_monitor_tool(name) || is_change_tool(name) || is_changes_read_tool(name) || is_workspace_tool(name) ||
           is_task_tool(name) || is_delegate_tool(name);
}

// The parameters are taken by value because a coroutine can outlive its caller's temporaries.
// Handlers receive the repaired `working`, not `args`.
asio::awaitable<ToolResult> call_tool(ToolHost host, std::string name, json args) {
    json working = coerce_tool_args(name, args);
    if (auto wrong = check_tool_arg_types(name, working)) co_return std::unexpected(*wrong);
    if (is_monitor_tool(name)) co_return co_await call_monitor_tool(std::move(host), std::move(name), std::move(working));
    if (is_change_tool(name)) co_return co_await call_change_tool(std::move(host), std::move(name), std::move(working));
    if (is_changes_read_tool(name))
        co_return co_await call_changes_read_tool(std::move(host), std::move(name), std::move(working));
    if (is_workspace_tool(name))
        co_return co_await call_workspace_tool(std::move(host), std::move(name), std::move(working));
    if (is_task_tool(name)) co_return co_await call_task_tool(std::move(host), std::move(name), std::move(working));
    if (is_delegate_tool(name))
        co_return co_await call_delegate_tool(std::move(host), std::move(name), std::move(working));
    // Has to stand before the fallback, which takes every name no family claimed.
    if (name == "run_artisan") co_return std::unexpected("run_artisan runs only from the wyvel command");
    co_return co_await call_core_tool(std::move(host), std::move(name), std::move(working));
}

} // namespace wyvel::agent_tools
