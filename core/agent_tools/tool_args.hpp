#pragma once
// Reading a model's tool arguments: every reader accepts what it safely can and otherwise gives the
// sentence the tool fails with, before any request. Also the paths, queries and JSON texts the
// tools write.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::agent_tools {

using json = nlohmann::json;
template <class T>
using ArgResult = std::expected<T, std::string>;

// The member, or null when it is missing or the arguments aren't an object.
const json& arg(const json& args, std::string_view name);
// A member of a daemon's answer: a copy, null when missing or the value isn't an object; its text,
// empty when it isn't one.
json member_or_null(const json& value, std::string_view name);
std::string text_of(const json& value, std::string_view name);
// The member when it is a text, else the empty text.
std::string text_arg(const json& args, std::string_view name);
// A JSON whole number of 0 or more, written without a fraction.
std::optional<std::uint64_t> whole_number(const json& value);
bool is_true(const json& value);

// A value as a refusal shows it: in double quotes, with \" \\ \t \r \n \0 escaped and characters
// that can't be seen as \u{hex}.
std::string quoted_form(std::string_view text);
// Compact JSON; pretty JSON with a two-space indent. Invalid UTF-8 is replaced in both.
std::string compact(const json& value);
std::string pretty(const json& value);

// Letters, digits and "-._~" stay (and "@" when asked), every other byte is %XX.
std::string percent_encode(std::string_view text, bool keep_at = false);
// Puts the values into the template's "{}" slots, left to right.
std::string fill_path_template(std::string_view path_template, const std::vector<std::string>& values);
// `lead` ("?" or "&") before the first pair; pairs with an empty value are left out.
std::string build_query_string(std::string_view lead, const std::vector<std::pair<std::string, std::string>>& pairs);
// Every trailing ".test" removed, repeatedly and case-sensitively.
std::string strip_test_suffix(std::string_view text);

// The `site` property every family describes its site argument with.
json string_schema();

ArgResult<std::string> site_name_arg(std::string_view value);
ArgResult<std::string> workspace_name_arg(std::string_view value);
// 1 to 64 ASCII letters, digits, "-" or "_"; "{value} isn't a {what}. Use one that {tool} shows."
ArgResult<std::string> checked_name_arg(std::string_view value, std::string_view what, std::string_view tool);
// The task tools' list: a site name, or "@general" when none is given.
ArgResult<std::string> site_arg(const json& args);
// The `site` text as given, every trailing ".test" removed, then a site name: " shop" is no name.
ArgResult<std::string> changes_tool_site(const json& args);
// The same text without the check (possibly empty).
std::string site_arg_plain(const json& args);
// The change and workspace tools forgive blanks around the name: trimmed first.
std::string trimmed_site_arg(const json& args);
ArgResult<std::string> service_id_arg(const json& args);
std::uint64_t limit_arg(const json& args, std::uint64_t fallback);
// The texts of a list, or `refusal` when an element isn't a text.
ArgResult<std::vector<std::string>> string_list_arg(const json& list, std::string_view refusal);
// Absent or null is false; anything but a boolean is "{name} must be true or false, not {value}."
ArgResult<bool> bool_arg(const json& args, std::string_view name);
// Absent or null is empty; a text is trimmed; anything else is "{name} must be text, not {value}."
ArgResult<std::string> trimmed_text_arg(const json& args, std::string_view name);
// "id must be a positive whole number, like the ids {tool} shows, not {json}."
ArgResult<std::uint64_t> positive_id_arg(const json& args, std::string_view tool);

} // namespace wyvel::agent_tools
